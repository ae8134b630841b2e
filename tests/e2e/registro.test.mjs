// The host set-ups in the README, taken at their word: each snippet is parsed
// as its host would read it (the mcpServers JSON, the `claude mcp add` and
// `code --add-mcp` command lines, the Codex config.toml), and each server it
// registers is started, with the built binary for `kivo-mcp` and the sandbox's
// address and credential, for a handshake and a tool listing in its mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { iniciarSandbox, conectar, TOKEN } from './comum.mjs';

const readme = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../README.md'), 'utf8');

// The README's fenced blocks of one language.
function blocos(linguagem) {
  const r = [];
  const re = new RegExp('^```' + linguagem + '\\n([\\s\\S]*?)^```$', 'gm');
  for (let m; (m = re.exec(readme)) !== null;) r.push(m[1]);
  return r;
}

// Splits a shell line into words as sh would: single quotes, double quotes
// (with \" \\ \$ \`), backslash escapes. Anything that would expand is refused.
function palavras(linha) {
  const r = [];
  let atual = null;
  for (let i = 0; i < linha.length; i++) {
    const c = linha[i];
    if (c === ' ' || c === '\t') {
      if (atual !== null) { r.push(atual); atual = null; }
    } else if (c === "'") {
      const fim = linha.indexOf("'", i + 1);
      if (fim < 0) throw new Error(`aspas simples sem fim: ${linha}`);
      atual = (atual ?? '') + linha.slice(i + 1, fim);
      i = fim;
    } else if (c === '"') {
      let s = '';
      for (i++; i < linha.length && linha[i] !== '"'; i++) {
        if (linha[i] === '\\' && '"\\$`'.includes(linha[i + 1])) s += linha[++i];
        else if ('$`'.includes(linha[i])) throw new Error(`expansão entre aspas: ${linha}`);
        else s += linha[i];
      }
      if (i >= linha.length) throw new Error(`aspas duplas sem fim: ${linha}`);
      atual = (atual ?? '') + s;
    } else if (c === '\\') {
      atual = (atual ?? '') + linha[++i];
    } else if ('$`*?[]{}<>|&;()#~'.includes(c) && !(c === '~' && atual !== null)) {
      throw new Error(`caractere especial do shell fora de aspas (${c}): ${linha}`);
    } else {
      atual = (atual ?? '') + c;
    }
  }
  if (atual !== null) r.push(atual);
  return r;
}

// `claude mcp add [options] <name> -- <command> [args...]`, as Claude Code
// reads it: options before the name, `--` before the server's command.
function claudeMcpAdd(linha) {
  const p = palavras(linha);
  assert.deepEqual(p.slice(0, 3), ['claude', 'mcp', 'add'], linha);
  const servidor = { env: {} };
  let i = 3;
  for (; i < p.length && p[i].startsWith('-'); i += 2) {
    const [opcao, valor] = [p[i], p[i + 1]];
    if (opcao === '--transport' || opcao === '-t') assert.equal(valor, 'stdio', linha);
    else if (opcao === '--env' || opcao === '-e') {
      const igual = valor.indexOf('=');
      assert.ok(igual > 0, linha);
      servidor.env[valor.slice(0, igual)] = valor.slice(igual + 1);
    } else if (opcao === '--scope' || opcao === '-s') assert.match(valor, /^(local|user|project)$/, linha);
    else assert.fail(`opção desconhecida ${opcao}: ${linha}`);
  }
  servidor.nome = p[i++];
  assert.equal(p[i++], '--', `falta o -- antes do comando: ${linha}`);
  servidor.command = p[i++];
  servidor.args = p.slice(i);
  return servidor;
}

// `code --add-mcp '<json>'`: the JSON is one server of VS Code's mcp.json,
// with its name.
function codeAddMcp(linha) {
  const p = palavras(linha);
  assert.equal(p.length, 3, linha);
  assert.deepEqual(p.slice(0, 2), ['code', '--add-mcp'], linha);
  const s = JSON.parse(p[2]);
  assert.equal(s.type ?? 'stdio', 'stdio', linha);
  return { nome: s.name, command: s.command, args: s.args ?? [], env: s.env ?? {} };
}

// The part of TOML the Codex block uses, read strictly: [tables], and
// key = "string" | ["string", ...] | { key = "string", ... }. Keys bare or
// quoted. Anything else is an error, never skipped.
function toml(texto) {
  const raiz = {};
  let tabela = raiz;
  const texto1 = (s) => JSON.parse(s); // TOML basic strings escape as JSON does
  const chave = (s) => (s.startsWith('"') ? texto1(s) : s);
  const CHAVE = '(?:[A-Za-z0-9_-]+|"(?:[^"\\\\]|\\\\.)*")';
  const TEXTO = '"(?:[^"\\\\]|\\\\.)*"';
  for (const [n, cru] of texto.split('\n').entries()) {
    const linha = cru.trim();
    if (linha === '' || linha.startsWith('#')) continue;
    let m;
    if ((m = new RegExp(`^\\[(${CHAVE}(?:\\.${CHAVE})*)\\]$`).exec(linha))) {
      tabela = raiz;
      for (const parte of m[1].match(new RegExp(CHAVE, 'g'))) {
        tabela[chave(parte)] ??= {};
        tabela = tabela[chave(parte)];
      }
    } else if ((m = new RegExp(`^(${CHAVE})\\s*=\\s*(.*)$`).exec(linha))) {
      const [k, v] = [chave(m[1]), m[2]];
      assert.ok(!(k in tabela), `chave repetida ${k} na linha ${n + 1}`);
      if (new RegExp(`^${TEXTO}$`).test(v)) tabela[k] = texto1(v);
      else if (new RegExp(`^\\[\\s*(${TEXTO}\\s*(,\\s*${TEXTO}\\s*)*)?\\]$`).test(v)) {
        tabela[k] = (v.match(new RegExp(TEXTO, 'g')) ?? []).map(texto1);
      } else if ((m = new RegExp(`^\\{\\s*((${CHAVE})\\s*=\\s*${TEXTO}\\s*(,\\s*${CHAVE}\\s*=\\s*${TEXTO}\\s*)*)?\\}$`).exec(v))) {
        tabela[k] = {};
        for (const par of v.matchAll(new RegExp(`(${CHAVE})\\s*=\\s*(${TEXTO})`, 'g'))) tabela[k][chave(par[1])] = texto1(par[2]);
      } else assert.fail(`valor que este leitor não entende na linha ${n + 1}: ${v}`);
    } else assert.fail(`linha ${n + 1} não é TOML: ${linha}`);
  }
  return raiz;
}

// The tools a registered command line offers: 67, 111 or 118 by mode; the
// snippets' selection of three groups, in read-only mode, leaves 26.
const ferramentasPorModo = (args) => {
  const i = args.indexOf('--ferramentas');
  if (i >= 0) {
    assert.equal(args[i + 1], 'projects,deployments,services');
    assert.ok(!args.includes('--permitir-mutacao'));
    return 26;
  }
  return args.includes('--permitir-destrutiva') ? 118 : args.includes('--permitir-mutacao') ? 111 : 67;
};

function registros() {
  const porHost = {};
  const json = blocos('json').filter((b) => b.includes('"mcpServers"'));
  assert.equal(json.length, 1, 'um bloco mcpServers');
  porHost.mcpServers = Object.entries(JSON.parse(json[0]).mcpServers)
    .map(([nome, s]) => ({ nome, command: s.command, args: s.args ?? [], env: s.env ?? {} }));
  const linhas = blocos('sh').flatMap((b) => b.split('\n'));
  porHost.claude = linhas.filter((l) => l.startsWith('claude mcp add')).map(claudeMcpAdd);
  porHost.vscode = linhas.filter((l) => l.startsWith('code --add-mcp')).map(codeAddMcp);
  const codex = blocos('toml').filter((b) => b.includes('[mcp_servers.'));
  assert.equal(codex.length, 1, 'um bloco de config.toml do Codex');
  porHost.codex = Object.entries(toml(codex[0]).mcp_servers)
    .map(([nome, s]) => ({ nome, command: s.command, args: s.args ?? [], env: s.env ?? {} }));
  return porHost;
}

test('o leitor de shell e o de TOML recusam o que não entendem', () => {
  assert.deepEqual(palavras(`a 'b c' "d\\"e" f\\ g`), ['a', 'b c', 'd"e', 'f g']);
  assert.throws(() => palavras('a $HOME'));
  assert.throws(() => palavras("a 'b"));
  assert.deepEqual(toml('[x.y-z]\na = "1"\nb = ["2", "3"]\nc = { "D" = "4", e = "5" }\n'),
    { x: { 'y-z': { a: '1', b: ['2', '3'], c: { D: '4', e: '5' } } } });
  assert.throws(() => toml('[x]\na = 1\n'));
  assert.throws(() => toml('[x]\na = "1"\na = "2"\n'));
  assert.throws(() => toml('[x\n'));
});

const hosts = registros();

test('cada host registra os três modos e uma seleção, com o kivo-mcp e a credencial em env', () => {
  for (const [host, servidores] of Object.entries(hosts)) {
    assert.deepEqual(servidores.map((s) => ferramentasPorModo(s.args)).sort((a, b) => a - b), [26, 67, 111, 118], host);
    for (const s of servidores) {
      assert.equal(s.command, 'kivo-mcp', `${host}/${s.nome}`);
      assert.deepEqual(Object.keys(s.env), ['KIVO_TOKEN'], `${host}/${s.nome}`);
      assert.equal(s.args[0], '--org', `${host}/${s.nome}`);
    }
  }
});

// Every connection's temporary home hooks the process's exit once.
process.setMaxListeners(40);

let sandbox;
before(async () => {
  // The org the snippets name, so the registered command line runs unchanged.
  sandbox = await iniciarSandbox({ org: hosts.mcpServers[0].args[1] });
});
after(async () => { await sandbox?.parar(); });

for (const [host, servidores] of Object.entries(hosts)) {
  for (const s of servidores) {
    test(`${host}: ${s.nome} sobe e lista ${ferramentasPorModo(s.args)} ferramentas`, async () => {
      const { cliente } = await conectar(sandbox.url, { args: s.args, env: { ...s.env, KIVO_TOKEN: TOKEN } });
      try {
        const { tools, nextCursor } = await cliente.listTools({}, { timeout: 15_000 });
        assert.equal(nextCursor, undefined);
        assert.equal(tools.length, ferramentasPorModo(s.args));
        const r = await cliente.callTool({ name: 'kivo_projects_list', arguments: {} }, undefined, { timeout: 15_000 });
        assert.notEqual(r.isError, true, JSON.stringify(r));
      } finally {
        await cliente.close();
      }
    });
  }
}
