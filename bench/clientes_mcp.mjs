// Each MCP client library of the end-to-end tests against a kivo-mcp binary:
// the era it settles on, the kivo-mcp processes one connection starts
// (counted by PID through a recording wrapper), how many are still running
// 2 s after close(), and the time from the start of the connection to the
// first tools/list answer (read-only mode, 67 tools).
// Usage (from the repository root, after npm ci in tests/e2e):
//   KIVO_BIN=build/kivo-mcp KIVO_SANDBOX_BIN=build/sandbox/kivo-sandbox node bench/clientes_mcp.mjs [vezes]
import { adaptadores, embrulho, sobreviventes } from '../tests/e2e/clientes.mjs';
import { ambienteKivo, iniciarSandbox, KIVO_BIN } from '../tests/e2e/comum.mjs';

const vezes = Number(process.argv[2] ?? 5);
const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];

const sandbox = await iniciarSandbox();
const env = ambienteKivo(sandbox.url);
console.log(`kivo-mcp: ${KIVO_BIN}; ${vezes} conexões por biblioteca`);
for (const [nome, conectar] of Object.entries(adaptadores)) {
  const processos = [], vivos = [], tempos = [];
  let era;
  for (let i = 0; i < vezes; i++) {
    const emb = embrulho();
    const t0 = performance.now();
    const c = await conectar({ comando: emb.comando, args: [], env });
    const tools = await c.listar();
    tempos.push(performance.now() - t0);
    if (tools.length !== 67) throw new Error(`${nome}: ${tools.length} tools`);
    era = c.era;
    await c.fechar();
    const pids = emb.pids();
    processos.push(pids.length);
    const restantes = await sobreviventes(pids, 2000);
    vivos.push(restantes.length);
    // Whatever outlived close() is ended here, so runs do not pile up.
    for (const pid of restantes) process.kill(pid, 'SIGKILL');
  }
  console.log(`${nome}: era ${era}; processos por conexão ${[...new Set(processos)].join('/')}; ` +
    `vivos 2 s depois de close() ${vivos.reduce((a, b) => a + b, 0)} de ${processos.reduce((a, b) => a + b, 0)}; ` +
    `conexão → primeira tools/list: mediana ${mediana(tempos).toFixed(0)} ms`);
}
await sandbox.parar();
process.exit(0);
