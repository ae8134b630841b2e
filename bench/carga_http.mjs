// Load on the HTTP transport, side by side in one run: kivo-mcp --http (one
// replica), the official TypeScript SDK's stateless Streamable HTTP server
// (bench/servidor_sdk.mjs, the same 118 tools), and three kivo-mcp replicas
// behind nginx (bench/carga_http.nginx.conf). wrk (bench/carga_http.lua)
// sends the same POST to each over kept-alive connections for a fixed time:
// tools/list, and tools/call of kivo_projects_list against kivo-sandbox, at
// 1, 16 and 64 clients; requests per second and p50/p99 latency. Then the
// VmRSS of a replica at rest and after the load, and a bounded load of 60 s
// (16 clients, tools/call) that must end with no failed request.
// Everything runs on loopback and is stopped at the end.
// Usage (from the repository root, after npm ci in tests/e2e):
//   node bench/carga_http.mjs [--rapido]
// KIVO_BIN and KIVO_SANDBOX_BIN name the binaries (build/ by default).
// --rapido: a smoke run of a few seconds (16 clients, 1 s a point, 1 s of
// bounded load) that checks the whole bench still works; its figures mean little.
// Exit 0 when every request to kivo-mcp (direct or through nginx) got a good
// answer; the SDK server's failures under load are reported in the table. The
// targets are reported, not enforced (a timed figure on a shared machine is no
// test).
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { cpus, loadavg, tmpdir, release } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const aqui = dirname(fileURLToPath(import.meta.url));
const raiz = resolve(aqui, '..');
const KIVO_BIN = resolve(process.env.KIVO_BIN || join(raiz, 'build/kivo-mcp'));
const SANDBOX_BIN = resolve(process.env.KIVO_SANDBOX_BIN || join(raiz, 'build/sandbox/kivo-sandbox'));
const ORG = 'org-demo';
const TOKEN = 'kvapp_carga-de-medida';
const rapido = process.argv.includes('--rapido');

const SEGUNDOS_POR_PONTO = rapido ? 1 : 5;
const CLIENTES = rapido ? [16] : [1, 16, 64];
const SEGUNDOS_DE_CARGA_LONGA = rapido ? 1 : 60;
const PAUSA_MS = rapido ? 100 : 1000;  // before reading a replica's memory at rest
const REPLICAS = 3;

const espera = (ms) => new Promise((ok) => setTimeout(ok, ms));
const pasta = mkdtempSync(join(tmpdir(), 'kivo-carga-'));
const filhos = [];

function encerrarTudo() {
  for (const f of filhos.reverse()) {
    if (f.exitCode === null && f.signalCode === null) f.kill('SIGTERM');
  }
}
process.on('exit', () => {
  encerrarTudo();
  rmSync(pasta, { recursive: true, force: true });
});
for (const s of ['SIGINT', 'SIGTERM']) process.on(s, () => process.exit(130));

function falhar(msg) {
  console.error(`carga_http: ${msg}`);
  process.exit(1);
}

// Starts a program with its output in a file of the temporary folder.
function iniciar(nome, bin, args, env) {
  const log = join(pasta, `${nome}.log`);
  const fd = openSync(log, 'w');
  const f = spawn(bin, args, { stdio: ['ignore', fd, fd], env });
  closeSync(fd);
  f.on('error', (e) => falhar(`${nome}: ${e.message}`));
  f.log = log;
  f.nome = nome;
  filhos.push(f);
  return f;
}

// Waits for a line of a child's log to match, within 10 s.
async function esperarNoLog(f, padrao) {
  for (let i = 0; i < 500; i++) {
    const texto = existsSync(f.log) ? readFileSync(f.log, 'utf8') : '';
    const m = padrao.exec(texto);
    if (m) return m;
    if (f.exitCode !== null) falhar(`${f.nome} saiu com ${f.exitCode}:\n${texto}`);
    await espera(20);
  }
  return falhar(`${f.nome} não ficou pronto em 10 s:\n${readFileSync(f.log, 'utf8')}`);
}

function portaLivre() {
  return new Promise((ok, erro) => {
    const s = createServer();
    s.on('error', erro);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// A line of /proc/PID/status in KiB.
function memoriaKiB(pid, campo) {
  const m = new RegExp(`^${campo}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}
const mib = (kib) => (kib / 1024).toFixed(1).replace('.', ',');

// One MCP POST as wrk sends it; the parsed JSON-RPC answer.
async function pedir(url, corpo) {
  const r = await fetch(url, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      'MCP-Protocol-Version': '2025-06-18',
      Authorization: `Bearer ${TOKEN}`,
    },
    body: JSON.stringify(corpo),
  });
  const texto = await r.text();
  if (r.status !== 200) falhar(`${url}: HTTP ${r.status}: ${texto.slice(0, 300)}`);
  return JSON.parse(texto);
}
const LISTA = { jsonrpc: '2.0', id: 1, method: 'tools/list' };
const CHAMADA = {
  jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'kivo_projects_list', arguments: {} },
};

// One wrk run; the summary line of carga_http.lua.
function wrk(url, metodo, clientes, segundos) {
  // A request slower than wrk's time-out leaves the latency figures: 30 s
  // keeps the slowest answers of an overloaded server in its p99.
  const args = ['-t', String(Math.min(clientes, 2)), '-c', String(clientes), '-d', `${segundos}s`, '--timeout', '30s',
    '-s', join(aqui, 'carga_http.lua'), url];
  const r = spawnSync('wrk', args, {
    env: { ...process.env, CARGA_METODO: metodo }, encoding: 'utf8', timeout: (segundos + 60) * 1000,
  });
  if (r.error) falhar(`wrk: ${r.error.message}`);
  const m = /^CARGA (\{.*\})$/m.exec(r.stdout);
  if (!m) falhar(`wrk sem resumo (status ${r.status}):\n${r.stdout}\n${r.stderr}`);
  return JSON.parse(m[1]);
}

// --- the platform, the replicas, the SDK server, the balancer
const sandbox = iniciar('sandbox', SANDBOX_BIN,
  // The caller's credential is the only one the platform takes: each server
  // must pass it on.
  ['--porta', '0', '--token', TOKEN, '--org', ORG, '--arquivo-de-porta', join(pasta, 'porta-sandbox')]);
const [, portaSandbox] = await esperarNoLog(sandbox, /ouvindo em http:\/\/127\.0\.0\.1:(\d+)/);
const api = `http://127.0.0.1:${portaSandbox}`;

const portaNginx = await portaLivre();
const casa = join(pasta, 'casa');
mkdirSync(casa);
const envKivo = {
  PATH: process.env.PATH, HOME: casa, KIVO_CONFIG: join(casa, 'nao-existe.json'),
  KIVO_API_BASE_URL: api, KIVO_ORGANIZATION: ORG,
};
const replicas = [];
for (let i = 0; i < REPLICAS; i++) {
  replicas.push(iniciar(`kivo-${i + 1}`, KIVO_BIN, ['--http', '127.0.0.1:0', '--permitir-mutacao',
    '--permitir-destrutiva', '--url-publica', `http://127.0.0.1:${portaNginx}/mcp`], envKivo));
}
for (const r of replicas) r.url = (await esperarNoLog(r, /^HTTP:\s+(http:\/\/\S+\/mcp)/m))[1];
await espera(300);
const rssEmRepouso = memoriaKiB(replicas[0].pid, 'VmRSS');

const lista = await pedir(replicas[0].url, LISTA);
const tools = lista.result?.tools ?? [];
if (tools.length !== 118) falhar(`kivo-mcp listou ${tools.length} tools, não 118`);
const arquivoDeTools = join(pasta, 'tools.json');
writeFileSync(arquivoDeTools, JSON.stringify({ tools }));

const sdk = iniciar('sdk', process.execPath, [join(aqui, 'servidor_sdk.mjs'), arquivoDeTools, api, ORG],
  { PATH: process.env.PATH });
sdk.url = (await esperarNoLog(sdk, /^SDK: (http:\/\/\S+)$/m))[1];

const prefixo = join(pasta, 'nginx');
for (const p of ['', 'corpo', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) mkdirSync(join(prefixo, p), { recursive: true });
const conf = readFileSync(join(aqui, 'carga_http.nginx.conf'), 'utf8')
  .replaceAll('@PREFIXO@', prefixo)
  .replaceAll('@PORTA@', String(portaNginx))
  .replace('@REPLICAS@', replicas.map((r) => `    server ${new URL(r.url).host};`).join('\n'));
writeFileSync(join(prefixo, 'nginx.conf'), conf);
const nginx = iniciar('nginx', 'nginx', ['-p', prefixo, '-e', join(prefixo, 'error.log'), '-c', join(prefixo, 'nginx.conf')]);
const balancer = { url: `http://127.0.0.1:${portaNginx}/mcp` };
for (let i = 0; ; i++) {
  try {
    await fetch(balancer.url.replace('/mcp', '/'));
    break;
  } catch {
    if (nginx.exitCode !== null || i > 250) falhar(`nginx não subiu:\n${readFileSync(nginx.log, 'utf8')}`);
    await espera(20);
  }
}

// --- the same answers from every server before any is timed
const alvos = [
  { nome: 'kivo-mcp, 1 réplica', url: replicas[0].url },
  { nome: 'SDK TypeScript, 1 instância', url: sdk.url },
  { nome: 'nginx + 3 réplicas kivo-mcp', url: balancer.url },
];
const nomes = JSON.stringify(tools.map((t) => [t.name, t.description, t.inputSchema]));
const textoDaChamada = (await pedir(replicas[0].url, CHAMADA)).result;
for (const a of alvos.slice(1)) {
  const l = (await pedir(a.url, LISTA)).result.tools;
  if (JSON.stringify(l.map((t) => [t.name, t.description, t.inputSchema])) !== nomes) {
    falhar(`${a.nome}: tools/list difere da do kivo-mcp`);
  }
  const c = (await pedir(a.url, CHAMADA)).result;
  if (c.isError || c.content?.[0]?.text !== textoDaChamada.content?.[0]?.text) {
    falhar(`${a.nome}: tools/call difere da do kivo-mcp: ${JSON.stringify(c).slice(0, 300)}`);
  }
}

// --- the comparison: the servers take turns at each point, so a change in
// the machine's load falls on all of them alike
const carga0 = loadavg()[0];
const medidas = [];
let falhas = 0;  // kivo-mcp's, direct or through nginx; the SDK's are reported, not held against the run
for (const metodo of ['lista', 'chamada']) {
  for (const clientes of CLIENTES) {
    for (const a of alvos) {
      // A second at the same load first, not counted: the server's connections
      // to the platform are open and its code warm when the clock starts.
      if (!rapido) wrk(a.url, metodo, clientes, 1);
      const r = wrk(a.url, metodo, clientes, SEGUNDOS_POR_PONTO);
      medidas.push({ metodo, clientes, alvo: a.nome, ...r });
      if (a.url !== sdk.url) falhas += r.falhas;
      if (r.falhas) {
        console.error(`${a.nome}, ${metodo}, ${clientes} clientes: ${r.falhas} falhas (conexão ${r.conexao}, leitura ` +
          `${r.leitura}, escrita ${r.escrita}, prazo de 30 s ${r.prazo}, status ${r.status}, resposta ruim ${r.ruins}` +
          `${r.exemplo ? `: ${r.exemplo}` : ''})`);
      }
    }
  }
}
await espera(PAUSA_MS);
const rssDepois = memoriaKiB(replicas[0].pid, 'VmRSS');

const longa = wrk(replicas[0].url, 'chamada', 16, SEGUNDOS_DE_CARGA_LONGA);
falhas += longa.falhas;
await espera(PAUSA_MS);
const rssDepoisDaLonga = memoriaKiB(replicas[0].pid, 'VmRSS');
const pico = memoriaKiB(replicas[0].pid, 'VmHWM');
const carga1 = loadavg()[0];

// --- the report, as the README's tables
const ms = (us) => (us / 1000).toFixed(2).replace('.', ',');
const rps = (v) => Math.round(v).toLocaleString('pt-BR');
const cache = join(dirname(KIVO_BIN), 'CMakeCache.txt');
const tipo = existsSync(cache) ? /CMAKE_BUILD_TYPE:\w+=(\S*)/.exec(readFileSync(cache, 'utf8'))?.[1] : '?';
const versaoSDK = JSON.parse(readFileSync(join(raiz, 'tests/e2e/node_modules/@modelcontextprotocol/sdk/package.json'),
  'utf8')).version;
const versaoNginx = spawnSync('nginx', ['-v'], { encoding: 'utf8' }).stderr.trim().replace('nginx version: ', '');
const versaoWrk = (spawnSync('wrk', ['-v'], { encoding: 'utf8' }).stdout.match(/wrk \S+/) ?? ['wrk'])[0];
console.log(`${new Date().toISOString().slice(0, 10)}; ${cpus().length} núcleos (${cpus()[0]?.model.trim()}), ` +
  `Linux ${release()}; carga média ${carga0.toFixed(1)} → ${carga1.toFixed(1)}; kivo-mcp ${tipo}; ` +
  `@modelcontextprotocol/sdk ${versaoSDK} em Node ${process.version}; ${versaoNginx}; ${versaoWrk}; ` +
  `${SEGUNDOS_POR_PONTO} s por ponto${rapido ? ' (--rapido)' : ''}`);
console.log();
console.log('| Pedido | Clientes | ' + alvos.map((a) => `${a.nome}: pedidos/s, p50, p99`).join(' | ') +
  ' | kivo-mcp ÷ SDK |');
console.log('|---|---|' + alvos.map(() => '---|').join('') + '---|');
let metaVazao = true;
for (const metodo of ['lista', 'chamada']) {
  for (const clientes of CLIENTES) {
    const linha = alvos.map((a) => medidas.find((m) => m.metodo === metodo && m.clientes === clientes && m.alvo === a.nome));
    const [k, s] = linha;
    const razao = k.rps / s.rps;
    const atinge = razao >= 5 && k.p99_us <= s.p99_us;
    metaVazao &&= atinge;
    console.log(`| ${metodo === 'lista' ? '`tools/list`' : '`tools/call`'} | ${clientes} | ` +
      linha.map((m) => `${rps(m.rps)}; ${ms(m.p50_us)} ms; ${ms(m.p99_us)} ms` +
        (m.falhas ? ` (${m.falhas} ${m.falhas === 1 ? 'falha' : 'falhas'})` : '')).join(' | ') +
      ` | ${razao.toFixed(1).replace('.', ',')}×${atinge ? '' : ' (meta não atingida)'} |`);
  }
}
console.log();
console.log(`VmRSS de uma réplica: em repouso ${mib(rssEmRepouso)} MiB (meta ≤ 16); depois da carga ${mib(rssDepois)} MiB, ` +
  `depois da carga longa ${mib(rssDepoisDaLonga)} MiB (meta ≤ 32); VmHWM ${mib(pico)} MiB`);
console.log(`carga longa: ${SEGUNDOS_DE_CARGA_LONGA} s, 16 clientes, tools/call numa réplica: ${longa.pedidos} pedidos, ` +
  `${rps(longa.rps)}/s, p50 ${ms(longa.p50_us)} ms, p99 ${ms(longa.p99_us)} ms, máx ${ms(longa.max_us)} ms, ` +
  `${longa.falhas} falhas`);
const metaMemoria = rssEmRepouso <= 16 * 1024 && Math.max(rssDepois, rssDepoisDaLonga) <= 32 * 1024;
console.log(`metas${rapido ? ' (--rapido: números sem valor de medida)' : ''}: vazão ≥ 5× a do SDK com p99 igual ou menor: ${metaVazao ? 'atingida' : 'não atingida'}; ` +
  `memória: ${metaMemoria ? 'atingida' : 'não atingida'}; pedidos do kivo-mcp que falharam: ${falhas}`);
process.exit(falhas === 0 ? 0 : 1);
