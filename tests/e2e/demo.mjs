// What an agent sees of kivo-mcp: connects the official MCP SDK client to a
// kivo-mcp child (KIVO_BIN) against the API at KIVO_API_BASE_URL, and prints
// the handshake, the tools on offer and a few calls with their answers.
import { conectar, textoDe, KIVO_BIN } from './comum.mjs';

const url = process.env.KIVO_API_BASE_URL;
if (!url) {
  console.error('demo: defina KIVO_API_BASE_URL (o endereço do kivo-sandbox)');
  process.exit(2);
}

const negrito = process.stdout.isTTY ? (t) => `\x1b[1m${t}\x1b[0m` : (t) => t;
const secao = (t) => console.log(`\n${negrito(`== ${t}`)}`);
const recuar = (t, max = 25) => {
  const linhas = t.split('\n');
  const mostradas = linhas.slice(0, max).map((l) => `   ${l}`);
  if (linhas.length > max) mostradas.push(`   … (+${linhas.length - max} linhas)`);
  return mostradas.join('\n');
};

const { cliente, protocolo, banner } = await conectar(url, {
  env: Object.fromEntries(['KIVO_TOKEN', 'KIVO_ORGANIZATION']
    .filter((k) => process.env[k]).map((k) => [k, process.env[k]])),
});
try {
  secao(`kivo-mcp iniciado (${KIVO_BIN}); banner na saída de erro:`);
  console.log(recuar((await banner()).trimEnd()));

  secao('initialize');
  const info = cliente.getServerVersion();
  console.log(`   servidor: ${info.name} ${info.version}, protocolo ${protocolo}`);
  console.log(`   capacidades: ${JSON.stringify(cliente.getServerCapabilities())}`);
  console.log('   instruções:');
  console.log(recuar(cliente.getInstructions()));

  secao('tools/list');
  const { tools } = await cliente.listTools();
  console.log(`   ${tools.length} tools; a primeira de cada grupo:`);
  const grupos = new Set();
  for (const t of tools) {
    const grupo = t.name.split('_')[1];
    if (grupos.has(grupo)) continue;
    grupos.add(grupo);
    console.log(`   - ${t.name}: ${t.title ?? t.description.split('\n')[0]}`);
  }

  const chamadas = [
    ['uma listagem', 'kivo_projects_list', {}],
    ['um detalhe', 'kivo_projects_get', { projectId: 'prj-loja' }],
    ['uma recusa da API, explicada', 'kivo_projects_get', { projectId: 'prj-que-nao-existe' }],
    ['um argumento faltando', 'kivo_projects_get', {}],
  ];
  for (const [o_que, nome, argumentos] of chamadas) {
    secao(`tools/call ${nome} ${JSON.stringify(argumentos)} — ${o_que}`);
    const r = await cliente.callTool({ name: nome, arguments: argumentos });
    console.log(`   isError: ${r.isError === true}`);
    console.log(recuar(textoDe(r), 20));
  }

  secao('tools/call kivo_projects_create — operação de escrita num servidor só de leitura');
  try {
    await cliente.callTool({ name: 'kivo_projects_create', arguments: { name: 'x' } });
  } catch (e) {
    console.log(`   erro JSON-RPC ${e.code}: ${e.message.replace(/^MCP error -?\d+: /, '')}`);
  }
} finally {
  await cliente.close();
}

// A deploy started and watched to its end, as an agent with writes and
// --acompanhar would do it: the sandbox plays it over a few seconds.
const escrita = await conectar(url, {
  args: ['--permitir-mutacao', '--acompanhar'],
  env: Object.fromEntries(['KIVO_TOKEN', 'KIVO_ORGANIZATION']
    .filter((k) => process.env[k]).map((k) => [k, process.env[k]])),
});
try {
  secao('um deploy acompanhado até o fim (--permitir-mutacao --acompanhar)');
  const criado = await escrita.cliente.callTool({
    name: 'kivo_deployments_create',
    arguments: { serviceId: 'srv-loja-web', body: { reason: 'demonstração' } },
  });
  const operacao = JSON.parse(textoDe(criado));
  const implantacao = operacao.details?.deployment_id;
  console.log(`   kivo_deployments_create: operação ${operacao.id} (${operacao.status}), deploy ${implantacao}`);

  console.log('   kivo_deployments_events_stream, com progresso:');
  const inicio = Date.now();
  const fim = await escrita.cliente.callTool(
    { name: 'kivo_deployments_events_stream', arguments: { deploymentId: implantacao, segundos: 60 } },
    undefined,
    {
      timeout: 70_000,
      onprogress: (p) => console.log(`     [${((Date.now() - inicio) / 1000).toFixed(1)} s] progresso ${p.progress}: ${p.message}`),
    },
  );
  console.log(recuar(textoDe(fim), 20));

  secao(`tools/call kivo_deployments_buildLogs_stream — as últimas linhas do build de ${implantacao}`);
  const logs = await escrita.cliente.callTool({
    name: 'kivo_deployments_buildLogs_stream',
    arguments: { deploymentId: implantacao, linhas: 4 },
  });
  console.log(recuar(textoDe(logs), 20));
} finally {
  await escrita.cliente.close();
}
console.log('\nfim: a entrada do kivo-mcp foi fechada e ele saiu.');
