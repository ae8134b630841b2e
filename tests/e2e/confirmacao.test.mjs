// Asking the person before a destructive call, under the official SDK's
// client (handshake era over stdio) and the 2.x client (2026-07-28, over
// stdio and over --http), each with an elicitation handler that answers as a
// person would: the right text, a wrong one, decline, cancel. A fake API on
// loopback records what arrives: a DELETE only after the right answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { Client as Cliente2, StreamableHTTPClientTransport as TransporteHTTP2 } from '@modelcontextprotocol/client';
import { StdioClientTransport as TransporteStdio2 } from '@modelcontextprotocol/client/stdio';
import { KIVO_BIN, ambienteKivo, textoDe } from './comum.mjs';
import { iniciarHTTP, comCredencial } from './servidor_http.mjs';

let api;
let recebidas = [];
before(async () => {
  api = http.createServer((req, res) => {
    recebidas.push(`${req.method} ${req.url}`);
    req.resume();
    if (req.method === 'DELETE') {
      res.writeHead(204).end();
    } else {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"items":[]}');
    }
  });
  await new Promise((r) => api.listen(0, '127.0.0.1', r));
});
after(() => new Promise((r) => api.close(r)));

const RESPOSTAS = [
  ['texto certo', { action: 'accept', content: { confirmacao: 'prj-loja' } }, true],
  ['texto errado', { action: 'accept', content: { confirmacao: 'prj-lojas' } }, false],
  ['recusa', { action: 'decline' }, false],
  ['cancela', { action: 'cancel' }, false],
];
const DESTRUTIVAS = ['--permitir-mutacao', '--permitir-destrutiva'];

// What one call gave: the person asked once, with the question's words, and a
// DELETE only when the answer was the right one.
function conferir(r, perguntas, apaga) {
  assert.equal(perguntas.length, 1);
  assert.equal(perguntas[0].message, 'Apagar o projeto prj-loja da organização org-demo? Não tem volta.');
  assert.deepEqual(perguntas[0].requestedSchema.required, ['confirmacao']);
  if (apaga) {
    assert.ok(!r.isError, textoDe(r));
    assert.deepEqual(recebidas, ['DELETE /api/v1/projects/prj-loja']);
  } else {
    assert.equal(r.isError, true);
    assert.match(textoDe(r), /não confirmou/);
    assert.deepEqual(recebidas, []);
  }
}

const url = () => `http://127.0.0.1:${api.address().port}`;

async function conectarComFormulario(responder) {
  const transporte = new StdioClientTransport({
    command: KIVO_BIN,
    args: DESTRUTIVAS,
    env: ambienteKivo(url()),
    stderr: 'pipe',
  });
  const cliente = new Client({ name: 'kivo-e2e', version: '1.0.0' }, { capabilities: { elicitation: {} } });
  const perguntas = [];
  cliente.setRequestHandler(ElicitRequestSchema, async (pedido) => {
    perguntas.push(pedido.params);
    return responder(pedido.params);
  });
  await cliente.connect(transporte, { timeout: 15_000 });
  return { cliente, perguntas };
}

for (const [nome, resposta, apaga] of RESPOSTAS) {
  test(`handshake com elicitation: ${nome}`, async () => {
    recebidas = [];
    const { cliente, perguntas } = await conectarComFormulario(() => resposta);
    try {
      const r = await cliente.callTool(
        { name: 'kivo_projects_delete', arguments: { projectId: 'prj-loja' } }, undefined, { timeout: 15_000 });
      conferir(r, perguntas, apaga);
    } finally {
      await cliente.close();
    }
  });
}

// The 2.x client pinned to 2026-07-28: the server answers input_required, the
// client asks through its handler and retries with the answer and the state.
async function chamar2(transporte, resposta) {
  const cliente = new Cliente2({ name: 'kivo-e2e-2', version: '1.0.0' },
    { capabilities: { elicitation: {} }, versionNegotiation: { mode: { pin: '2026-07-28' } } });
  const perguntas = [];
  cliente.setRequestHandler('elicitation/create', async (pedido) => {
    perguntas.push(pedido.params);
    return resposta;
  });
  await cliente.connect(transporte, { timeout: 15_000 });
  try {
    assert.equal(cliente.getNegotiatedProtocolVersion(), '2026-07-28');
    const r = await cliente.callTool({ name: 'kivo_projects_delete', arguments: { projectId: 'prj-loja' } },
      { timeout: 15_000 });
    return { r, perguntas };
  } finally {
    await cliente.close();
  }
}

for (const [nome, resposta, apaga] of RESPOSTAS) {
  test(`2.x (2026-07-28) por stdio: ${nome}`, async () => {
    recebidas = [];
    const transporte = new TransporteStdio2({ command: KIVO_BIN, args: DESTRUTIVAS, env: ambienteKivo(url()) });
    const { r, perguntas } = await chamar2(transporte, resposta);
    conferir(r, perguntas, apaga);
  });
}

test('2.x (2026-07-28) por --http: só a resposta certa apaga', async () => {
  const servidor = await iniciarHTTP(url(), { args: DESTRUTIVAS });
  try {
    for (const [, resposta, apaga] of RESPOSTAS) {
      recebidas = [];
      const transporte = new TransporteHTTP2(new URL(servidor.url), { requestInit: { headers: comCredencial() } });
      const { r, perguntas } = await chamar2(transporte, resposta);
      conferir(r, perguntas, apaga);
    }
  } finally {
    await servidor.parar();
  }
});
