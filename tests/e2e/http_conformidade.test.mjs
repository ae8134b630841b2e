// kivo-mcp --http under the official conformance suite
// (@modelcontextprotocol/conformance, run on the Node 22 that npm installs in
// this folder), scenario by scenario, in each revision the scenario covers.
// The suite sends no credential: a loopback gateway adds the caller's, as a
// team's gateway would, and passes Host and Origin on untouched; the server
// takes the gateway's address as its public one, and that origin as allowed.
//
// Each check must pass, but for the ones listed with the reason they cannot:
// `naoSeAplica` needs what a server of Kivo tools does not have (the suite's
// own diagnostic tools); `pendente` is a fault of the server found by the
// suite and not fixed yet, which must go on failing until it is (then its
// entry goes). Scenarios not run at all are in the README ("Para uma equipe").
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarSandbox, pastaTemporaria } from './comum.mjs';
import { iniciarHTTP, CREDENCIAL } from './servidor_http.mjs';
import { iniciarIntermediario } from './intermediario.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
const NODE22 = resolve(aqui, 'node_modules/node/bin/node');
const SUITE = resolve(aqui, 'node_modules/@modelcontextprotocol/conformance/dist/index.js');
const pular = existsSync(NODE22) && existsSync(SUITE)
  ? false
  : 'falta o Node 22 ou a suíte de conformidade em node_modules (npm ci em tests/e2e)';

const DIAGNOSTICA = 'precisa de uma ferramenta de diagnóstico da suíte, que um servidor de ferramentas da Kivo não tem';
const CENARIOS = [
  { nome: 'server-initialize', versoes: ['2025-06-18', '2025-11-25'] },
  { nome: 'ping', versoes: ['2025-06-18', '2025-11-25'] },
  { nome: 'tools-list', versoes: ['2025-06-18', '2025-11-25', '2026-07-28'] },
  { nome: 'dns-rebinding-protection', versoes: ['2025-11-25', '2026-07-28'] },
  // No session is made: the lifecycle checks report that they do not apply.
  { nome: 'server-session-lifecycle', versoes: ['2025-11-25'] },
  { nome: 'server-sse-multiple-streams', versoes: ['2026-07-28'] },
  { nome: 'http-header-validation', versoes: ['2026-07-28'] },
  {
    nome: 'caching',
    versoes: ['2026-07-28'],
    naoSeAplica: {
      'sep-2549-prompts-list-caching-hints': 'sem prompts',
      'sep-2549-resources-list-caching-hints': 'sem resources',
      'sep-2549-resources-templates-list-caching-hints': 'sem resources',
    },
  },
  {
    nome: 'server-stateless',
    versoes: ['2026-07-28'],
    naoSeAplica: {
      'sep-2575-server-rejects-undeclared-capability': DIAGNOSTICA,
      'sep-2575-missing-capability-http-400': DIAGNOSTICA,
      'sep-2575-http-server-no-independent-requests-on-stream': DIAGNOSTICA,
      'sep-2575-server-no-log-without-loglevel': DIAGNOSTICA,
    },
    pendente: {
      // A modern request without _meta (or without its protocol version),
      // with MCP-Protocol-Version 2026-07-28, is answered -32020 (header and
      // body disagree) where the suite wants -32602 (missing _meta); both 400.
      'sep-2575-request-meta-invalid-missing-meta': 'responde -32020, a suíte espera -32602',
      'sep-2575-request-meta-invalid-missing-protocol-version': 'responde -32020, a suíte espera -32602',
      // Without clientCapabilities in _meta: -32602, but in a 200.
      'sep-2575-http-server-meta-invalid-400': '-32602 por falta de clientCapabilities vai num 200, não num 400',
      // initialize and ping are gone in 2026-07-28; a modern request for
      // them is answered instead of 404 with -32601.
      'sep-2575-http-server-method-not-found-404-initialize': 'initialize moderno respondido, não 404/-32601',
      'sep-2575-http-server-method-not-found-404-ping': 'ping moderno respondido, não 404/-32601',
    },
  },
];

let sandbox, servidor, intermediario;
before(async () => {
  if (pular) return;
  sandbox = await iniciarSandbox();
  intermediario = await iniciarIntermediario(CREDENCIAL);
  const publica = `http://127.0.0.1:${intermediario.porta}`;
  servidor = await iniciarHTTP(sandbox.url, { args: ['--url-publica', `${publica}/mcp`, '--origens', publica] });
  intermediario.apontar(servidor.porta);
});
after(async () => {
  await servidor?.parar();
  await intermediario?.parar();
  await sandbox?.parar();
});

// Runs one scenario in one revision; gives its checks.
async function rodar(cenario, versao) {
  const saida = pastaTemporaria();
  const filho = spawn(NODE22, [SUITE, 'server', '--url', `http://127.0.0.1:${intermediario.porta}/mcp`,
    '--scenario', cenario, '--spec-version', versao, '--timeout', '30000', '-o', saida],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  let texto = '';
  filho.stdout.on('data', (b) => { texto += b; });
  filho.stderr.on('data', (b) => { texto += b; });
  const limite = setTimeout(() => filho.kill('SIGKILL'), 60_000);
  await new Promise((ok) => filho.once('exit', ok));
  clearTimeout(limite);
  const pastas = readdirSync(saida);
  assert.equal(pastas.length, 1, `${cenario}@${versao} não gravou resultado: ${texto}`);
  return JSON.parse(readFileSync(join(saida, pastas[0], 'checks.json'), 'utf8'));
}

for (const c of CENARIOS) {
  for (const versao of c.versoes) {
    test(`${c.nome} em ${versao}`, { skip: pular, timeout: 90_000 }, async () => {
      const verificacoes = await rodar(c.nome, versao);
      assert.ok(verificacoes.length > 0);
      const falhas = verificacoes.filter((v) => v.status === 'FAILURE' || v.status === 'WARNING');
      for (const f of falhas) {
        const aceita = c.naoSeAplica?.[f.id] ?? c.pendente?.[f.id];
        assert.ok(aceita, `${f.id}: ${f.status} ${f.errorMessage ?? ''} ${JSON.stringify(f.details ?? {}).slice(0, 600)}`);
      }
      // A fault fixed is no longer pending: take its entry out.
      for (const id of Object.keys(c.pendente ?? {})) {
        assert.ok(falhas.some((f) => f.id === id), `${id} passou: tire-o da lista de pendentes`);
      }
    });
  }
}
