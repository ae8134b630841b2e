// Watching a deploy under real clients: the official SDK's client (handshake
// era, stdio) calls the watch tool with a progress handler and hears progress
// before the result; a watch it cancels closes the stream at the API; and the
// 2.x client (2026-07-28) over --http hears the progress on the answer's own
// event stream. A fake API on loopback plays a deploy's status events over
// time and records when each stream closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as Cliente2, StreamableHTTPClientTransport as TransporteHTTP2 } from '@modelcontextprotocol/client';
import { KIVO_BIN, ambienteKivo, textoDe } from './comum.mjs';
import { iniciarHTTP, comCredencial } from './servidor_http.mjs';

const FASES = ['queued', 'building', 'deploying', 'live'];
const PASSO = 400; // ms between two events

let api;
let fechamentos = []; // { caminho, ms } of each stream the client side closed
before(async () => {
  api = http.createServer((req, res) => {
    req.resume();
    const inicio = Date.now();
    if (req.url.startsWith('/api/v1/deployments/dep-sem-fim/')) {
      // A stream that never ends: a comment every tenth of a second.
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      const vivo = setInterval(() => res.write(': ainda aqui\n\n'), 100);
      res.on('close', () => {
        clearInterval(vivo);
        fechamentos.push({ caminho: req.url, quando: Date.now(), inicio });
      });
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/event-stream' });
    let i = 0;
    const proxima = () => {
      if (i === FASES.length) return res.end();
      res.write(`id: ${i + 1}\nevent: status\ndata: {"deployment_id":"dep-1","status":"${FASES[i]}"}\n\n`);
      i += 1;
      setTimeout(proxima, PASSO);
    };
    proxima();
  });
  await new Promise((r) => api.listen(0, '127.0.0.1', r));
});
after(() => new Promise((r) => { api.closeAllConnections?.(); api.close(r); }));

const url = () => `http://127.0.0.1:${api.address().port}`;

function conferirResultado(r) {
  assert.ok(!r.isError, textoDe(r));
  const v = JSON.parse(textoDe(r));
  assert.equal(v.status, 'live');
  assert.equal(v.fim, 'concluído');
  assert.deepEqual(v.linhas, FASES.map((f) => `status: ${f}`));
  assert.equal(v.ultimo_evento, '4');
}

// The statuses heard as progress: the played ones, in order, counting up.
// The events come 400 ms apart, beyond the bound of one notification per
// 250 ms; yet on a loaded machine two may arrive closer than that, and then a
// status waiting its turn is replaced by the newer one, or the last goes
// unheard when the stream ends first (the result carries it).
function conferirProgresso(progresso) {
  const esperadas = FASES.map((f) => `status: ${f}`);
  assert.ok(progresso.length >= 1, 'algum progresso antes do resultado');
  assert.equal(progresso[0].message, esperadas[0]);
  let j = 0;
  for (const p of progresso) {
    j = esperadas.indexOf(p.message, j);
    assert.ok(j >= 0, `progresso fora de ordem ou estranho: ${JSON.stringify(progresso.map((x) => x.message))}`);
    j += 1;
  }
  for (let i = 1; i < progresso.length; i += 1) assert.ok(progresso[i].progress > progresso[i - 1].progress);
}

async function conectarStdio() {
  const transporte = new StdioClientTransport({
    command: KIVO_BIN,
    args: ['--acompanhar'],
    env: ambienteKivo(url()),
    stderr: 'pipe',
  });
  const cliente = new Client({ name: 'kivo-e2e', version: '1.0.0' });
  await cliente.connect(transporte, { timeout: 15_000 });
  return cliente;
}

test('SDK oficial (handshake, stdio): progresso antes do resultado', async () => {
  const cliente = await conectarStdio();
  try {
    const { tools } = await cliente.listTools();
    const watch = tools.find((t) => t.name === 'kivo_deployments_events_stream');
    assert.ok(watch, 'a ferramenta está na lista');
    assert.equal(watch.annotations.readOnlyHint, true);
    const progresso = [];
    let resultadoEm = 0;
    const r = await cliente.callTool(
      { name: 'kivo_deployments_events_stream', arguments: { deploymentId: 'dep-1', segundos: 30 } },
      undefined,
      { timeout: 30_000, onprogress: (p) => progresso.push({ ...p, em: Date.now() }) },
    );
    resultadoEm = Date.now();
    conferirResultado(r);
    conferirProgresso(progresso);
    for (const p of progresso) assert.ok(p.em <= resultadoEm);
  } finally {
    await cliente.close();
  }
});

test('SDK oficial (handshake, stdio): cancelar fecha o fluxo na API', async () => {
  const cliente = await conectarStdio();
  try {
    fechamentos = [];
    const cancelar = new AbortController();
    const chamada = cliente.callTool(
      { name: 'kivo_deployments_events_stream', arguments: { deploymentId: 'dep-sem-fim', segundos: 60 } },
      undefined,
      { timeout: 30_000, signal: cancelar.signal },
    );
    await new Promise((r) => setTimeout(r, 500));
    const cancelouEm = Date.now();
    cancelar.abort('a pessoa desistiu');
    await assert.rejects(chamada);
    const ate = Date.now() + 2000;
    while (fechamentos.length === 0 && Date.now() < ate) await new Promise((r) => setTimeout(r, 10));
    assert.equal(fechamentos.length, 1, 'o fluxo foi fechado');
    // The stream closes well within a second of the cancel (the tool's own
    // bound is 50 ms; the client's message and the process add their part).
    assert.ok(fechamentos[0].quando - cancelouEm < 500, `fechou ${fechamentos[0].quando - cancelouEm} ms depois`);
    // The server goes on serving.
    const r = await cliente.callTool({ name: 'kivo_deployments_events_stream', arguments: { deploymentId: 'dep-1' } });
    conferirResultado(r);
  } finally {
    await cliente.close();
  }
});

test('cliente 2.x (2026-07-28) por --http: progresso no fluxo da resposta', async () => {
  const servidor = await iniciarHTTP(url(), { args: ['--acompanhar'] });
  try {
    const transporte = new TransporteHTTP2(new URL(servidor.url), { requestInit: { headers: comCredencial() } });
    const cliente = new Cliente2({ name: 'kivo-e2e-2', version: '1.0.0' },
      { versionNegotiation: { mode: { pin: '2026-07-28' } } });
    await cliente.connect(transporte, { timeout: 15_000 });
    try {
      assert.equal(cliente.getNegotiatedProtocolVersion(), '2026-07-28');
      const progresso = [];
      const r = await cliente.callTool(
        { name: 'kivo_deployments_events_stream', arguments: { deploymentId: 'dep-1', segundos: 30 } },
        { timeout: 30_000, onprogress: (p) => progresso.push(p) },
      );
      conferirResultado(r);
      conferirProgresso(progresso);
    } finally {
      await cliente.close();
    }
  } finally {
    await servidor.parar();
  }
});
