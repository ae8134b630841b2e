// kivo-mcp --http under the official TypeScript clients, against the sandbox
// API: the 1.x SDK's Streamable HTTP transport in the handshake era and the
// 2.x client in the 2026-07-28 era (pinned, and found by its own probe) list
// the tools and call them, and get what the same calls give over stdio. Every
// request brings the caller's credential; the process's own KIVO_TOKEN is one
// the sandbox refuses, so a call that used it would fail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client as Cliente1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as Transporte1 } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ErrorCode } from '@modelcontextprotocol/sdk/types.js';
import {
  Client as Cliente2,
  StreamableHTTPClientTransport as Transporte2,
} from '@modelcontextprotocol/client';
import { iniciarSandbox, conectar, textoDe } from './comum.mjs';
import { iniciarHTTP, linhasDeAcesso, comCredencial } from './servidor_http.mjs';

const opcoes = { timeout: 15_000 };
const CHAMADAS = [
  { name: 'kivo_projects_list', arguments: {} },
  { name: 'kivo_projects_get', arguments: { projectId: 'prj-loja' } },
  // A refusal of the API, explained: an error result, not a protocol error.
  { name: 'kivo_projects_get', arguments: { projectId: 'prj-nao-existe' } },
];

let sandbox, servidor;
// What the same session gives over stdio: the tool names and each call's result.
const referencia = {};

before(async () => {
  sandbox = await iniciarSandbox();
  servidor = await iniciarHTTP(sandbox.url);
  const { cliente } = await conectar(sandbox.url);
  try {
    referencia.nomes = (await cliente.listTools({}, opcoes)).tools.map((t) => t.name);
    referencia.chamadas = [];
    for (const c of CHAMADAS) referencia.chamadas.push(await cliente.callTool(c, undefined, opcoes));
  } finally {
    await cliente.close();
  }
  assert.equal(referencia.nomes.length, 67);
  assert.ok(!referencia.chamadas[0].isError, textoDe(referencia.chamadas[0]));
  assert.equal(referencia.chamadas[2].isError, true);
});
after(async () => {
  await servidor?.parar();
  await sandbox?.parar();
});

// The API names each of its requests; two calls are never the same one.
const semIdDaAPI = (conteudo) => JSON.parse(JSON.stringify(conteudo).replace(/requisição: req-[0-9a-f]+/g, 'requisição: …'));

// Lists and calls through `cliente` and compares with stdio.
async function conferir(cliente, { listar, chamar }) {
  const { tools, nextCursor } = await listar();
  assert.equal(nextCursor, undefined);
  assert.deepEqual(tools.map((t) => t.name), referencia.nomes);
  for (const [i, c] of CHAMADAS.entries()) {
    const r = await chamar(c);
    assert.equal(Boolean(r.isError), Boolean(referencia.chamadas[i].isError), `${c.name}: ${JSON.stringify(r)}`);
    assert.deepEqual(semIdDaAPI(r.content), semIdDaAPI(referencia.chamadas[i].content), c.name);
  }
}

function novoTransporte1(extra = {}) {
  return new Transporte1(new URL(servidor.url), { requestInit: { headers: comCredencial(extra) } });
}

test('SDK 1.x (handshake): initialize sem sessão, tools/list e tools/call iguais aos do stdio', async () => {
  const antes = linhasDeAcesso(servidor.log()).length;
  const transporte = novoTransporte1();
  let protocolo;
  const definir = transporte.setProtocolVersion.bind(transporte);
  transporte.setProtocolVersion = (v) => { protocolo = v; definir(v); };
  const cliente = new Cliente1({ name: 'kivo-e2e-http', version: '1.0.0' });
  await cliente.connect(transporte, opcoes);
  try {
    assert.ok(['2025-06-18', '2025-11-25'].includes(protocolo), protocolo);
    assert.equal(transporte.sessionId, undefined, 'sem Mcp-Session-Id');
    assert.equal(cliente.getServerVersion().name, 'kivo-mcp');
    assert.deepEqual(cliente.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(cliente.getInstructions(), /\(67 disponíveis, modo: somente leitura\)/);
    await conferir(cliente, {
      listar: () => cliente.listTools({}, opcoes),
      chamar: (c) => cliente.callTool(c, undefined, opcoes),
    });
    await assert.rejects(cliente.callTool({ name: 'kivo_nao_existe', arguments: {} }, undefined, opcoes),
      (e) => e.code === ErrorCode.InvalidParams && /ferramenta desconhecida/.test(e.message));
    await cliente.ping(opcoes);
  } finally {
    await cliente.close();
  }
  // Each message was one POST; the client's attempt at a standing stream (GET)
  // was told 405 and it carried on.
  const linhas = linhasDeAcesso(servidor.log()).slice(antes);
  assert.ok(linhas.some((l) => l.metodo === 'POST' && l.mcp === 'initialize' && l.status === 200), servidor.log());
  assert.ok(linhas.some((l) => l.mcp === 'notifications/initialized' && l.status === 202), servidor.log());
  assert.ok(linhas.some((l) => l.mcp === 'tools/call' && l.ferramenta === 'kivo_projects_get' && l.status === 200));
  for (const l of linhas) {
    assert.ok(l.status < 400 || (l.metodo === 'GET' && l.status === 405), JSON.stringify(l));
  }
});

test('SDK 1.x sem credencial: o connect falha com 401', async () => {
  const cliente = new Cliente1({ name: 'kivo-e2e-http', version: '1.0.0' });
  const transporte = new Transporte1(new URL(servidor.url));
  await assert.rejects(cliente.connect(transporte, opcoes), (e) => /401/.test(String(e)) || e.code === 401);
  await cliente.close();
  // Its log line is written after the answer: waited for, so that it falls
  // in no later test's share of the log.
  for (let i = 0; i < 100 && !linhasDeAcesso(servidor.log()).some((l) => l.status === 401); i++) {
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.ok(linhasDeAcesso(servidor.log()).some((l) => l.status === 401 && l.mcp === '-'), servidor.log());
});

for (const [nome, negociacao] of [
  ['fixado em 2026-07-28', { mode: { pin: '2026-07-28' } }],
  ['por sondagem (auto)', { mode: 'auto' }],
]) {
  test(`cliente 2.x ${nome}: server/discover, tools/list e tools/call iguais aos do stdio`, async () => {
    const antes = linhasDeAcesso(servidor.log()).length;
    const cliente = new Cliente2({ name: 'kivo-e2e-http2', version: '1.0.0' }, { versionNegotiation: negociacao });
    const transporte = new Transporte2(new URL(servidor.url), { requestInit: { headers: comCredencial() } });
    await cliente.connect(transporte, opcoes);
    try {
      assert.equal(cliente.getNegotiatedProtocolVersion(), '2026-07-28');
      assert.equal(cliente.getServerVersion()?.name, 'kivo-mcp');
      assert.ok(cliente.getServerCapabilities()?.tools, JSON.stringify(cliente.getServerCapabilities()));
      await conferir(cliente, {
        listar: () => cliente.listTools({}, opcoes),
        chamar: (c) => cliente.callTool(c, opcoes),
      });
      await assert.rejects(cliente.callTool({ name: 'kivo_nao_existe', arguments: {} }, opcoes),
        (e) => /ferramenta desconhecida/.test(e.message));
    } finally {
      await cliente.close();
    }
    // No handshake in this era: only modern requests, each with its mirrored
    // headers accepted.
    const linhas = linhasDeAcesso(servidor.log()).slice(antes);
    assert.ok(linhas.some((l) => l.mcp === 'server/discover' && l.status === 200), servidor.log());
    assert.ok(linhas.some((l) => l.mcp === 'tools/call' && l.ferramenta === 'kivo_projects_list' && l.status === 200));
    assert.ok(!linhas.some((l) => l.mcp === 'initialize'), servidor.log());
    for (const l of linhas) assert.ok(l.status < 400, JSON.stringify(l));
  });
}
