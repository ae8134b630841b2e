// kivo-mcp under the MCP Inspector's command-line mode, the way a developer
// pokes at a server by hand: list the tools, call one, see a refusal.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarSandbox, ambienteKivo, pastaTemporaria, KIVO_BIN } from './comum.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
let sandbox;
before(async () => { sandbox = await iniciarSandbox(); });
after(async () => { await sandbox?.parar(); });

// Runs `npx @modelcontextprotocol/inspector --cli kivo-mcp ...`; gives
// { codigo, saida, erros }. The inspector's own files go to a home of its own.
function inspetor(argumentos) {
  const variaveis = Object.entries(ambienteKivo(sandbox.url)).flatMap(([k, v]) => ['-e', `${k}=${v}`]);
  const env = {
    PATH: process.env.PATH,
    HOME: pastaTemporaria(),
    npm_config_update_notifier: 'false',
    npm_config_offline: 'true',
  };
  return new Promise((ok) => {
    execFile('npx', ['--no-install', '@modelcontextprotocol/inspector', '--cli', KIVO_BIN, ...variaveis, ...argumentos],
      { cwd: aqui, env, timeout: 60_000, maxBuffer: 64 << 20 },
      (erro, saida, erros) => ok({ codigo: erro ? erro.code : 0, saida, erros }));
  });
}

test('inspector --cli: tools/list traz as 67 tools de leitura', async () => {
  const r = await inspetor(['--method', 'tools/list']);
  assert.equal(r.codigo, 0, r.erros);
  const { tools } = JSON.parse(r.saida);
  assert.equal(tools.length, 67);
  assert.ok(tools.some((t) => t.name === 'kivo_projects_list'));
  assert.ok(tools.every((t) => t.annotations?.readOnlyHint === true));
});

test('inspector --cli: tools/call com argumento', async () => {
  const r = await inspetor(['--method', 'tools/call', '--tool-name', 'kivo_projects_get', '--tool-arg', 'projectId=prj-loja']);
  assert.equal(r.codigo, 0, r.erros);
  const resultado = JSON.parse(r.saida);
  assert.ok(!resultado.isError);
  assert.equal(JSON.parse(resultado.content[0].text).id, 'prj-loja');
});

test('inspector --cli: recusa da API chega como isError explicado', async () => {
  const r = await inspetor(['--method', 'tools/call', '--tool-name', 'kivo_projects_get', '--tool-arg', 'projectId=prj-nada']);
  assert.notEqual(r.codigo, 0, 'o inspector sai com erro quando a tool responde isError');
  const resultado = JSON.parse(r.saida);
  assert.equal(resultado.isError, true);
  assert.match(resultado.content[0].text, /prj-nada/);
});
