// kivo-mcp on the compact surface under the official TypeScript SDK's client,
// against the sandbox API: three tools listed, then search, describe and
// execute as an agent would chain them, with the refusals it can meet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { iniciarSandbox, conectar, textoDe } from './comum.mjs';

let sandbox;
before(async () => { sandbox = await iniciarSandbox(); });
after(async () => { await sandbox?.parar(); });

const opcoes = { timeout: 15_000 };
const chamar = (cliente, name, args) => cliente.callTool({ name, arguments: args }, undefined, opcoes);

test('superfície compacta: buscar, descrever e executar', async () => {
  const { cliente, banner } = await conectar(sandbox.url, { args: ['--superficie', 'compacta'] });
  try {
    assert.match(await banner(), /\nferramentas: {2}67 de 67 \(superfície compacta\)\n$/);
    assert.match(cliente.getInstructions(), /\(67 disponíveis, modo: somente leitura\)/);
    assert.match(cliente.getInstructions(), /kivo_buscar/);

    const { tools } = await cliente.listTools({}, opcoes);
    assert.deepEqual(tools.map((t) => t.name), ['kivo_buscar', 'kivo_descrever', 'kivo_executar']);
    const executar = tools.find((t) => t.name === 'kivo_executar');
    assert.equal(executar.annotations.readOnlyHint, true, 'somente leitura: executar só lê');
    assert.equal(executar.annotations.destructiveHint, false);

    // Search: words in Portuguese, without accents or case, find the tool.
    const busca = await chamar(cliente, 'kivo_buscar', { consulta: 'DETALHAR projeto', limite: 3 });
    assert.ok(!busca.isError, textoDe(busca));
    const linhas = textoDe(busca).split('\n');
    assert.equal(linhas.length, 4, textoDe(busca));
    assert.match(linhas[1], /^kivo_projects_get: Detalha um projeto\. \(GET \/projects\/\{projectId\}; lê\)$/);

    const grupos = await chamar(cliente, 'kivo_buscar', { consulta: '' });
    assert.match(textoDe(grupos), /^67 operações habilitadas em \d+ grupos\./);
    assert.match(textoDe(grupos), /\nprojects: 19\n/);

    // Describe: the descriptor the complete surface lists, indented.
    const descricao = await chamar(cliente, 'kivo_descrever', { nome: 'kivo_projects_get' });
    assert.ok(!descricao.isError, textoDe(descricao));
    const descritor = JSON.parse(textoDe(descricao));
    assert.equal(descritor.name, 'kivo_projects_get');
    assert.deepEqual(descritor.inputSchema.required, ['projectId']);
    assert.equal(descritor.annotations.readOnlyHint, true);
    assert.match(textoDe(descricao), /^\{\n {2}"name": "kivo_projects_get",\n/);

    // Execute: what tools/call of the tool itself returns.
    const viaMeta = await chamar(cliente, 'kivo_executar',
      { nome: 'kivo_projects_get', argumentos: { projectId: 'prj-loja' } });
    assert.ok(!viaMeta.isError, textoDe(viaMeta));
    assert.equal(JSON.parse(textoDe(viaMeta)).id, 'prj-loja');
    const direta = await chamar(cliente, 'kivo_projects_get', { projectId: 'prj-loja' });
    assert.deepEqual(viaMeta, direta, 'a ferramenta segue chamável pelo nome, com o mesmo resultado');

    // Refused by the API: the same explanation as the tool's own.
    const recusada = await chamar(cliente, 'kivo_executar',
      { nome: 'kivo_projects_get', argumentos: { projectId: 'prj-nao-existe' } });
    assert.equal(recusada.isError, true);
    const semRequisicao = (r) => textoDe(r).replace(/requisição: \S+$/, '');
    assert.match(textoDe(recusada), /^PROJETO_NAO_ENCONTRADO: .*\n[^]*requisição: \S+$/);
    assert.equal(semRequisicao(recusada),
      semRequisicao(await chamar(cliente, 'kivo_projects_get', { projectId: 'prj-nao-existe' })),
      'o mesmo texto, fora o identificador de cada requisição');

    // Refused by the mode, and a name that does not exist: isError, pointing to kivo_buscar.
    const escrita = await chamar(cliente, 'kivo_executar', { nome: 'kivo_projects_create', argumentos: {} });
    assert.equal(escrita.isError, true);
    assert.match(textoDe(escrita), /"kivo_projects_create" existe, mas o modo deste servidor não a habilita/);
    assert.match(textoDe(escrita), /kivo_buscar/);
    const inexistente = await chamar(cliente, 'kivo_descrever', { nome: 'kivo_nao_existe' });
    assert.equal(inexistente.isError, true);
    assert.match(textoDe(inexistente), /^ferramenta desconhecida: "kivo_nao_existe"\. .*kivo_buscar/);

    // Arguments of the meta-tools themselves.
    const limite = await chamar(cliente, 'kivo_buscar', { consulta: 'x', limite: 51 });
    assert.equal(limite.isError, true);
    assert.match(textoDe(limite), /"limite"/);
    const argumentos = await chamar(cliente, 'kivo_executar', { nome: 'kivo_projects_get', argumentos: [] });
    assert.equal(argumentos.isError, true);
    assert.match(textoDe(argumentos), /"argumentos"/);

    await cliente.ping(opcoes);
  } finally {
    await cliente.close();
  }
});

test('superfície compacta com seleção e respostas compactas', async () => {
  const { cliente, banner } = await conectar(sandbox.url, {
    args: ['--permitir-mutacao'],
    env: { KIVO_SUPERFICIE: 'compacta', KIVO_FERRAMENTAS: 'projects,-kivo_projects_create', KIVO_RESPOSTA: 'compacta' },
  });
  try {
    assert.match(await banner(),
      /\nferramentas: {2}27 de 111 \(KIVO_FERRAMENTAS=projects,-kivo_projects_create; superfície compacta; respostas compactas\)\n$/);
    const { tools } = await cliente.listTools({}, opcoes);
    const executar = tools.find((t) => t.name === 'kivo_executar');
    assert.equal(executar.annotations.readOnlyHint, false);
    assert.equal(executar.annotations.destructiveHint, false);

    const busca = await chamar(cliente, 'kivo_buscar', { consulta: 'deployments services' });
    for (const linha of textoDe(busca).split('\n').slice(1)) assert.match(linha, /^kivo_projects_/);

    const fora = await chamar(cliente, 'kivo_executar', { nome: 'kivo_projects_create', argumentos: {} });
    assert.equal(fora.isError, true);
    assert.match(textoDe(fora), /fora da seleção de ferramentas/);

    const lista = await chamar(cliente, 'kivo_executar', { nome: 'kivo_projects_list' });
    assert.ok(!lista.isError, textoDe(lista));
    assert.doesNotMatch(textoDe(lista), /\n/, 'a resposta vem compacta');
    assert.ok(JSON.parse(textoDe(lista)).items.length > 0);
  } finally {
    await cliente.close();
  }
});
