// What kivo-mcp's surfaces and answers cost an agent, in bytes and in tokens
// of the o200k_base encoding: the tools/list result in the three permission
// modes on both surfaces and under two choices of tools, and typical sandbox
// answers indented against compact. Prints the README's tables; with
// --verificar it also fails (status 1) when a target is missed: the compact
// surface under 2,000 bytes and at most 600 tokens in every mode, and compact
// listings at least 25 % smaller in tokens than indented ones.
//
//   node tests/e2e/tokens.mjs [--verificar]   (KIVO_BIN, KIVO_SANDBOX_BIN as in comum.mjs)
import { spawn } from 'node:child_process';
import { encode } from 'gpt-tokenizer/encoding/o200k_base';
import { iniciarSandbox, ambienteKivo, KIVO_BIN } from './comum.mjs';

const verificar = process.argv.includes('--verificar');

// Runs kivo-mcp with `args`, makes the handshake, sends `pedidos` ([method,
// params]) one after another, and gives the raw text of each result member
// exactly as the server wrote it.
function sessao(ambiente, args, pedidos) {
  return new Promise((ok, falha) => {
    const filho = spawn(KIVO_BIN, args, { env: ambiente, stdio: ['pipe', 'pipe', 'pipe'] });
    let erros = '';
    filho.stderr.on('data', (b) => { erros += b; });
    const prazo = setTimeout(() => { filho.kill('SIGKILL'); falha(new Error(`kivo-mcp ${args} não respondeu: ${erros}`)); }, 30_000);
    const resultados = [];
    let resto = '';
    const enviar = (id, method, params) =>
      filho.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
    filho.stdout.on('data', (b) => {
      resto += b;
      let nl;
      while ((nl = resto.indexOf('\n')) >= 0) {
        const linha = resto.slice(0, nl);
        resto = resto.slice(nl + 1);
        const id = JSON.parse(linha).id;
        const prefixo = `{"jsonrpc":"2.0","id":${id},"result":`;
        if (!linha.startsWith(prefixo)) {
          clearTimeout(prazo);
          filho.kill();
          return falha(new Error(`kivo-mcp ${args}: ${linha}`));
        }
        if (id > 1) resultados.push(linha.slice(prefixo.length, -1));
        if (id === 1) filho.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
        if (id <= pedidos.length) {
          enviar(id + 1, ...pedidos[id - 1]);
        } else {
          filho.stdin.end();
        }
      }
    });
    filho.on('exit', (codigo) => {
      clearTimeout(prazo);
      if (codigo !== 0 || resultados.length !== pedidos.length) {
        return falha(new Error(`kivo-mcp ${args} saiu com ${codigo}: ${erros}`));
      }
      ok(resultados);
    });
    enviar(1, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'tokens', version: '1' } });
  });
}

const tokens = (t) => encode(t).length;
const milhar = (n) => n.toLocaleString('pt-BR');
const falhas = [];

const modos = [
  ['somente leitura', []],
  ['leitura e escrita', ['--permitir-mutacao']],
  ['destrutivo', ['--permitir-mutacao', '--permitir-destrutiva']],
];
const superficies = [
  ['superfície completa', []],
  ['superfície compacta', ['--superficie', 'compacta']],
  ['`--ferramentas projects,deployments,services`', ['--ferramentas', 'projects,deployments,services']],
  ["`--ferramentas '*_list,*_get'`", ['--ferramentas', '*_list,*_get']],
];

const sandbox = await iniciarSandbox();
const ambiente = ambienteKivo(sandbox.url);
try {
  console.log('tools/list (o resultado inteiro): bytes / tokens o200k_base\n');
  console.log(`| superfície | ${modos.map(([m]) => m).join(' | ')} |`);
  console.log(`|---|${modos.map(() => '---').join('|')}|`);
  for (const [nome, args] of superficies) {
    const celulas = [];
    for (const [modo, permissao] of modos) {
      const [lista] = await sessao(ambiente, [...permissao, ...args], [['tools/list', {}]]);
      const n = JSON.parse(lista).tools.length;
      const b = Buffer.byteLength(lista);
      const t = tokens(lista);
      celulas.push(`${milhar(b)} / ${milhar(t)} (${n} tools)`);
      if (nome === 'superfície compacta' && (b >= 2000 || t > 600)) {
        falhas.push(`superfície compacta, ${modo}: ${b} bytes, ${t} tokens (alvo: < 2.000 bytes, ≤ 600 tokens)`);
      }
    }
    console.log(`| ${nome} | ${celulas.join(' | ')} |`);
  }

  // Typical answers of the sandbox, as the agent reads the text.
  const respostas = [
    ['listagem', 'kivo_projects_list', {}],
    ['listagem', 'kivo_projects_services', { projectId: 'prj-loja' }],
    ['listagem', 'kivo_projects_deployments', { projectId: 'prj-loja' }],
    ['detalhe', 'kivo_projects_get', { projectId: 'prj-loja' }],
    ['detalhe', 'kivo_projects_overview_get', { projectId: 'prj-loja' }],
  ];
  const pedidos = respostas.map(([, name, args]) => ['tools/call', { name, arguments: args }]);
  const textos = async (args) =>
    (await sessao(ambiente, args, pedidos)).map((r) => {
      const res = JSON.parse(r);
      if (res.isError) throw new Error(`${res.content[0].text}`);
      return res.content[0].text;
    });
  const indentadas = await textos([]);
  const compactas = await textos(['--resposta', 'compacta']);
  console.log('\nrespostas do sandbox (o texto que o agente lê): tokens o200k_base\n');
  console.log('| resposta | indentada | compacta | economia |');
  console.log('|---|---|---|---|');
  respostas.forEach(([tipo, nome, args], i) => {
    const a = tokens(indentadas[i]);
    const b = tokens(compactas[i]);
    const economia = 1 - b / a;
    const chamada = `${nome}${Object.keys(args).length ? ` ${JSON.stringify(args)}` : ''}`;
    console.log(`| ${tipo}: \`${chamada}\` | ${milhar(a)} | ${milhar(b)} | ${Math.round(economia * 100)} % |`);
    if (JSON.stringify(JSON.parse(indentadas[i])) !== JSON.stringify(JSON.parse(compactas[i]))) {
      falhas.push(`${nome}: a resposta compacta não tem o mesmo conteúdo da indentada`);
    }
    if (tipo === 'listagem' && economia < 0.25) {
      falhas.push(`${nome}: resposta compacta só ${Math.round(economia * 100)} % menor (alvo: ≥ 25 %)`);
    }
  });
} finally {
  await sandbox.parar();
}

if (falhas.length) {
  console.error(`\n${falhas.join('\n')}`);
  if (verificar) process.exit(1);
}
