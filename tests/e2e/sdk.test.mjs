// kivo-mcp under the official TypeScript SDK's client, against the sandbox API:
// handshake, tool listing in each mode (the SDK validates every descriptor),
// and tool calls that succeed, fail with isError, or name no tool.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';
import { iniciarSandbox, conectar, textoDe, ORG } from './comum.mjs';

let sandbox;
before(async () => { sandbox = await iniciarSandbox(); });
after(async () => { await sandbox?.parar(); });

const opcoes = { timeout: 15_000 };

test('handshake: nome, versão, capacidades e instruções', async () => {
  const { cliente, protocolo, banner } = await conectar(sandbox.url);
  try {
    // The SDK asks for a newer version and settles for ours.
    assert.equal(protocolo, '2025-06-18');
    const info = cliente.getServerVersion();
    assert.equal(info.name, 'kivo-mcp');
    assert.match(info.version, /^(\d{4}-\d{2}-\d{2}\+[0-9a-f]{7}|fora-do-git)$/);
    assert.deepEqual(cliente.getServerCapabilities(), { tools: { listChanged: false } });
    const instrucoes = cliente.getInstructions();
    assert.match(instrucoes, /\(67 disponíveis, modo: somente leitura\)/);
    assert.match(instrucoes, /não troca de tenant/);
    // The banner went to standard error, with the organization in scope.
    assert.equal(await banner(),
      'credencial:   credencial de aplicação em KIVO_TOKEN (não renova)\n' +
      `API:          ${sandbox.url}\n` +
      `organização:  ${ORG} (variável KIVO_ORGANIZATION)\n`);
    await cliente.ping(opcoes);
  } finally {
    await cliente.close();
  }
});

for (const [args, quantas, modo] of [
  [[], 67, 'somente leitura'],
  [['--permitir-mutacao'], 111, 'leitura e escrita'],
  [['--permitir-mutacao', '--permitir-destrutiva'], 118, 'leitura, escrita e operações destrutivas'],
]) {
  test(`tools/list com ${JSON.stringify(args)}: ${quantas} tools`, async () => {
    const { cliente } = await conectar(sandbox.url, { args });
    try {
      assert.match(cliente.getInstructions(), new RegExp(`\\(${quantas} disponíveis, modo: ${modo}\\)`));
      const { tools, nextCursor } = await cliente.listTools({}, opcoes);
      assert.equal(nextCursor, undefined);
      assert.equal(tools.length, quantas);
      const nomes = tools.map((t) => t.name);
      assert.deepEqual(nomes, [...nomes].sort(), 'em ordem crescente');
      assert.equal(new Set(nomes).size, nomes.length, 'sem nomes repetidos');
      for (const t of tools) {
        assert.match(t.name, /^kivo_[A-Za-z0-9_]+$/);
        assert.equal(t.inputSchema.type, 'object', t.name);
        assert.ok(t.description.length > 0, t.name);
      }
      const destrutivas = tools.filter((t) => t.annotations?.destructiveHint).length;
      assert.equal(destrutivas > 0, args.includes('--permitir-destrutiva'));
      const escritas = tools.filter((t) => t.annotations && !t.annotations.readOnlyHint).length;
      assert.equal(escritas > 0, args.includes('--permitir-mutacao'));
    } finally {
      await cliente.close();
    }
  });
}

test('tools/call: listagem, detalhe, argumento faltando e tool desconhecida', async () => {
  const { cliente } = await conectar(sandbox.url);
  try {
    const lista = await cliente.callTool({ name: 'kivo_projects_list', arguments: {} }, undefined, opcoes);
    assert.ok(!lista.isError, textoDe(lista));
    const projetos = JSON.parse(textoDe(lista));
    assert.ok(projetos.items.some((p) => p.id === 'prj-loja'), textoDe(lista));
    assert.ok(projetos.items.every((p) => p.organization_id === ORG));

    const detalhe = await cliente.callTool(
      { name: 'kivo_projects_get', arguments: { projectId: 'prj-loja' } }, undefined, opcoes);
    assert.ok(!detalhe.isError, textoDe(detalhe));
    assert.equal(JSON.parse(textoDe(detalhe)).id, 'prj-loja');
    assert.match(textoDe(detalhe), /^\{\n {2}"/, 'o corpo volta indentado');

    const semArgumento = await cliente.callTool({ name: 'kivo_projects_get', arguments: {} }, undefined, opcoes);
    assert.equal(semArgumento.isError, true);
    assert.match(textoDe(semArgumento), /projectId/);

    const inexistente = await cliente.callTool(
      { name: 'kivo_projects_get', arguments: { projectId: 'prj-nao-existe' } }, undefined, opcoes);
    assert.equal(inexistente.isError, true);
    assert.ok(textoDe(inexistente).length > 0);

    // A write tool is not even there in read-only mode.
    for (const nome of ['kivo_nao_existe', 'kivo_projects_create']) {
      await assert.rejects(
        cliente.callTool({ name: nome, arguments: {} }, undefined, opcoes),
        (e) => {
          assert.ok(e instanceof McpError, String(e));
          assert.equal(e.code, ErrorCode.InvalidParams);
          assert.match(e.message, new RegExp(`ferramenta desconhecida: "${nome}"`));
          return true;
        });
    }

    // The server is still there after all of it.
    await cliente.ping(opcoes);
  } finally {
    await cliente.close();
  }
});
