// The comparison server of bench/carga_http: the official TypeScript SDK's
// stateless Streamable HTTP server, built as the SDK's documentation shows
// for stateless mode (a new server and transport for every POST,
// sessionIdGenerator undefined, JSON answers), exposing the tools kivo-mcp
// lists (names, descriptions and input schemas read from a file that holds
// kivo-mcp's own tools/list result). Its tools/call makes the same request to
// the platform that kivo-mcp makes for the tools the benchmark calls, with the
// caller's credential and the organization header, and answers the body
// reindented as text with its members in order, as kivo-mcp does; any other
// tool answers an error.
// The low-level Server takes the JSON schemas as they are (McpServer would
// want them rewritten as zod schemas).
// Usage: node bench/servidor_sdk.mjs TOOLS_JSON API_BASE ORG
// Prints "SDK: http://127.0.0.1:PORT/mcp" once listening; ends on SIGTERM.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import http from 'node:http';

// The SDK as pinned in tests/e2e (npm ci there).
const requerer = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { Server } = requerer('@modelcontextprotocol/sdk/server/index.js');
const { StreamableHTTPServerTransport } = requerer('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = requerer('@modelcontextprotocol/sdk/types.js');

const [arquivoDeTools, baseDaAPI, organizacao] = process.argv.slice(2);
if (!arquivoDeTools || !baseDaAPI || !organizacao) {
  console.error('uso: node bench/servidor_sdk.mjs TOOLS_JSON API_BASE ORG');
  process.exit(2);
}
const tools = JSON.parse(readFileSync(arquivoDeTools, 'utf8')).tools;

// The platform request of each tool the benchmark calls.
const rotas = {
  kivo_projects_list: () => ({ metodo: 'GET', caminho: '/api/v1/projects' }),
  kivo_projects_get: (a) => ({ metodo: 'GET', caminho: `/api/v1/projects/${encodeURIComponent(a.projectId ?? '')}` }),
};

// Members in code-point order, as kivo-mcp writes them.
function emOrdem(_chave, v) {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return v;
  const o = {};
  for (const k of Object.keys(v).sort()) o[k] = v[k];
  return o;
}

async function chamar(nome, argumentos, autorizacao) {
  const rota = rotas[nome];
  if (!rota) return { isError: true, content: [{ type: 'text', text: `ferramenta não encaminhada neste servidor: ${nome}` }] };
  const { metodo, caminho } = rota(argumentos ?? {});
  const r = await fetch(baseDaAPI + caminho, {
    method: metodo,
    headers: {
      Accept: 'application/json',
      'User-Agent': 'kivo-mcp-bench-sdk',
      Authorization: autorizacao ?? '',
      'X-Kivo-Organization': organizacao,
    },
  });
  const corpo = await r.text();
  if (!r.ok) return { isError: true, content: [{ type: 'text', text: `HTTP ${r.status}: ${corpo}` }] };
  let texto = corpo;
  try {
    texto = JSON.stringify(JSON.parse(corpo), emOrdem, 2);
  } catch {
    // Not JSON: the body as it came.
  }
  return { content: [{ type: 'text', text: texto }] };
}

function novoServidor() {
  const s = new Server({ name: 'kivo-sdk-bench', version: '1.0.0' }, { capabilities: { tools: {} } });
  s.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  s.setRequestHandler(CallToolRequestSchema, async (req, extra) =>
    chamar(req.params.name, req.params.arguments, extra.requestInfo?.headers?.authorization));
  return s;
}

const servidorHTTP = http.createServer(async (req, res) => {
  if (req.url !== '/mcp' || req.method !== 'POST') {
    res.writeHead(405, { Allow: 'POST' }).end();
    return;
  }
  const server = novoServidor();
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  try {
    await server.connect(transport);
    await transport.handleRequest(req, res);
  } catch (e) {
    if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' }).end(String(e));
  }
});
servidorHTTP.keepAliveTimeout = 60_000;
servidorHTTP.listen(0, '127.0.0.1', () => {
  console.log(`SDK: http://127.0.0.1:${servidorHTTP.address().port}/mcp`);
});
process.on('SIGTERM', () => {
  servidorHTTP.close();
  servidorHTTP.closeAllConnections();
  process.exit(0);
});
