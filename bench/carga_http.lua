-- The request of bench/carga_http for wrk: one MCP POST, the same bytes to
-- every server, and a check of each answer. CARGA_METODO picks the request:
-- "lista" (tools/list) or "chamada" (tools/call of kivo_projects_list).
-- An answer counts as good when its status is 200, it holds a result and,
-- for tools/call, no tool error; for tools/list, when it names the last tool
-- of the catalog (a cut answer does not). The summary goes out as one line:
--   CARGA {"pedidos":…,"segundos":…,"rps":…,"p50_us":…,"p99_us":…,"falhas":…}
local metodo = os.getenv("CARGA_METODO") or "lista"

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Accept"] = "application/json, text/event-stream"
wrk.headers["MCP-Protocol-Version"] = "2025-06-18"
wrk.headers["Authorization"] = "Bearer kvapp_carga-de-medida"
if metodo == "chamada" then
  wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kivo_projects_list","arguments":{}}}'
else
  wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
end

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  ruins = 0
  exemplo = nil
end

function response(status, headers, body)
  local bom = status == 200 and body ~= nil and string.find(body, '"result"', 1, true) ~= nil
  if bom and metodo == "chamada" then
    bom = string.find(body, '"isError":true', 1, true) == nil
  elseif bom then
    bom = string.find(body, '"kivo_users_resend_password_setup"', 1, true) ~= nil
  end
  if not bom then
    ruins = ruins + 1
    if exemplo == nil then exemplo = status .. " " .. string.sub(body or "", 1, 200) end
  end
end

function done(summary, latency, requests)
  local ruins, exemplo = 0, nil
  for _, t in ipairs(threads) do
    ruins = ruins + (t:get("ruins") or 0)
    exemplo = exemplo or t:get("exemplo")
  end
  local e = summary.errors
  local falhas = e.connect + e.read + e.write + e.timeout + e.status + ruins
  local segundos = summary.duration / 1e6
  io.write(string.format(
    'CARGA {"pedidos":%d,"segundos":%.3f,"rps":%.1f,"p50_us":%d,"p99_us":%d,"max_us":%d,' ..
    '"falhas":%d,"conexao":%d,"leitura":%d,"escrita":%d,"prazo":%d,"status":%d,"ruins":%d,"exemplo":"%s"}\n',
    summary.requests, segundos, summary.requests / segundos, latency:percentile(50), latency:percentile(99),
    latency.max, falhas, e.connect, e.read, e.write, e.timeout, e.status, ruins,
    (string.gsub(exemplo or "", '[^%w %.,:;_/%-%(%)%[%]{}]', "?"))))
end
