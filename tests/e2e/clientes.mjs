// kivo-mcp under the MCP client libraries that agents are built with: the ai
// SDK's client, LangChain's adapters, the OpenAI Agents SDK and Mastra. Each
// library gets an adapter with the same face, so one scenario runs them all:
//   conectar({ comando, args, env }) gives
//   { era, listar(), chamar(nome, args), funcoes(), fechar() }
// where `era` is the protocol revision the client settled on, `listar` gives
// the MCP tool descriptors as the client holds them, `chamar` gives
// { isError, texto } (a refusal the client makes itself counts as an error
// result), and `funcoes` turns every tool into the function format the
// library hands its model.
// The command is a tiny wrapper that appends its own PID to a file and then
// execs kivo-mcp, so the processes a connection started are counted by PID.
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { KIVO_BIN, ORG, ambienteKivo, iniciarSandbox, pastaTemporaria } from './comum.mjs';

export const MODERNA = '2026-07-28';
export const LEGADA = '2025-06-18';

export const MODOS = [
  { args: [], quantas: 67 },
  { args: ['--permitir-mutacao'], quantas: 111 },
  { args: ['--permitir-mutacao', '--permitir-destrutiva'], quantas: 118 },
];

// A command that records the PID of every process started through it.
let base;
export function embrulho(bin = KIVO_BIN) {
  base ??= pastaTemporaria();
  const pasta = mkdtempSync(join(base, 'conexao-'));
  const registro = join(pasta, 'pids');
  const comando = join(pasta, 'kivo-mcp');
  writeFileSync(comando, `#!/bin/sh\necho $$ >> '${registro}'\nexec '${bin}' "$@"\n`);
  chmodSync(comando, 0o755);
  return {
    comando,
    pids: () => (existsSync(registro)
      ? readFileSync(registro, 'utf8').split('\n').filter(Boolean).map(Number)
      : []),
  };
}

export function vivo(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// The PIDs still running after `prazoMs`, polled every 20 ms.
export async function sobreviventes(pids, prazoMs = 5000) {
  const fim = Date.now() + prazoMs;
  let restantes = pids.filter(vivo);
  while (restantes.length > 0 && Date.now() < fim) {
    await new Promise((r) => setTimeout(r, 20));
    restantes = restantes.filter(vivo);
  }
  return restantes;
}

// The single text content of a tool result.
export function textoDoResultado(resultado) {
  const conteudo = Array.isArray(resultado) ? resultado : resultado?.content;
  const textos = (conteudo ?? []).filter((c) => c.type === 'text');
  if (textos.length !== 1) throw new Error(`esperava um conteúdo de texto: ${JSON.stringify(resultado)}`);
  return textos[0].text;
}

// ---------------------------------------------------------------- the adapters

const semAviso = { debug() {}, info() {}, warn() {}, error() {}, trackException() {}, getTransports() { return []; }, getLogs() { return []; }, getLogsByRunId() { return []; }, setTelemetry() {}, getLevel() { return 'error'; } };

export const adaptadores = {
  // The ai SDK: one process, probed in place, closed by SIGTERM (stdin stays open).
  'ai-sdk': async ({ comando, args, env }) => {
    const { createMCPClient } = await import('@ai-sdk/mcp');
    const { StdioMCPTransport } = await import('@ai-sdk/mcp/mcp-stdio');
    const { asSchema } = await import('ai');
    const cliente = await createMCPClient({
      transport: new StdioMCPTransport({ command: comando, args, env, stderr: 'ignore' }),
    });
    return {
      era: cliente.initializeResult.protocolVersion,
      listar: async () => (await cliente.listTools()).tools,
      chamar: async (nome, argumentos) => {
        const r = await cliente.callTool({ name: nome, arguments: argumentos });
        return { isError: r.isError === true, texto: textoDoResultado(r) };
      },
      // The function tools a language model is given.
      funcoes: async () => {
        const tools = await cliente.tools();
        return Promise.all(Object.entries(tools).map(async ([nome, t]) => ({
          type: 'function',
          name: nome,
          description: t.description,
          parameters: await asSchema(t.inputSchema).jsonSchema,
        })));
      },
      fechar: () => cliente.close(),
    };
  },

  // LangChain's adapters: the 1.x TypeScript SDK underneath, which knows only
  // the handshake; tools become LangChain tools that validate their input.
  langchain: async ({ comando, args, env }) => {
    const { MultiServerMCPClient } = await import('@langchain/mcp-adapters');
    const { convertToOpenAITool } = await import('@langchain/core/utils/function_calling');
    const cliente = new MultiServerMCPClient({
      mcpServers: { kivo: { transport: 'stdio', command: comando, args, env, stderr: 'ignore' } },
      prefixToolNameWithServerName: false,
    });
    const tools = await cliente.getTools();
    const sdk = await cliente.getClient('kivo');
    // That SDK keeps the negotiated version to itself; the capabilities tell
    // the eras apart (the handshake's carry listChanged, discovery's do not).
    const era = sdk.getServerCapabilities()?.tools?.listChanged === false ? LEGADA : MODERNA;
    return {
      era,
      listar: async () => (await sdk.listTools()).tools,
      chamar: async (nome, argumentos) => {
        const t = tools.find((x) => x.name === nome);
        try {
          const r = await t.invoke(argumentos);
          const texto = typeof r === 'string' ? r : textoDoResultado(r);
          return { isError: false, texto };
        } catch (e) {
          // Refused input, or a result with isError, surfaces as a throw.
          return { isError: true, texto: `${e.message} ${JSON.stringify(e)}` };
        }
      },
      funcoes: async () => tools.map((t) => convertToOpenAITool(t).function),
      fechar: () => cliente.close(),
    };
  },

  // The OpenAI Agents SDK: the 2.x TypeScript SDK underneath, which always
  // probes on a throwaway sibling process before starting the session's.
  'openai-agents': async ({ comando, args, env, estrito = false }) => {
    const { MCPServerStdio, getAllMcpTools } = await import('@openai/agents');
    const servidor = new MCPServerStdio({ name: 'kivo', command: comando, args, env, logger: semAviso });
    await servidor.connect();
    return {
      era: servidor.underlying.session.getNegotiatedProtocolVersion(),
      listar: () => servidor.listTools(),
      chamar: async (nome, argumentos) => {
        const r = await servidor.callToolResult(nome, argumentos);
        return { isError: r.isError === true, texto: textoDoResultado(r) };
      },
      funcoes: async ({ estrito: e = estrito } = {}) => (await getAllMcpTools({
        mcpServers: [servidor], convertSchemasToStrict: e,
      })).map((f) => ({ name: f.name, description: f.description, parameters: f.parameters, strict: f.strict })),
      fechar: () => servidor.close(),
    };
  },

  // Mastra: the 2.x TypeScript SDK underneath (the same sibling probe); tools
  // are namespaced by server and validate their input themselves.
  mastra: async ({ comando, args, env }) => {
    const { MCPClient } = await import('@mastra/mcp');
    const { makeCoreTool } = await import('@mastra/core/utils');
    const cliente = new MCPClient({
      servers: { kivo: { command: comando, args, env, stderr: 'ignore', enableServerLogs: false } },
    });
    const tools = await cliente.listTools();
    const prefixo = 'kivo_';
    return {
      era: cliente.getServerProtocolVersions().kivo,
      listar: async () => Object.entries(tools).map(([nome, t]) => ({
        name: nome.slice(prefixo.length), description: t.description,
      })),
      chamar: async (nome, argumentos) => {
        let r;
        try {
          r = await tools[prefixo + nome].execute(argumentos, {});
        } catch (e) {
          // A result with isError is thrown, its text as the message.
          return { isError: true, texto: e.message };
        }
        // Input it refuses itself comes back as an error object.
        if (r?.error === true) return { isError: true, texto: r.message };
        return { isError: r.isError === true, texto: textoDoResultado(r) };
      },
      // The tools as Mastra's agent hands them to its model.
      funcoes: async () => Object.entries(tools).map(([nome, t]) => {
        const ct = makeCoreTool(t, { name: nome });
        return { name: nome, description: ct.description, parameters: ct.parameters?.jsonSchema ?? ct.parameters };
      }),
      fechar: () => cliente.disconnect(),
    };
  },
};

// ---------------------------------------------------------------- the scenario

// Registers the tests of one client library: the era it settles on, the
// processes one connection starts (`processos`), and that none outlives close().
export function testarCliente(nome, { era, processos }) {
  const conectar = adaptadores[nome];
  let sandbox;
  before(async () => { sandbox = await iniciarSandbox(); });
  after(async () => { await sandbox?.parar(); });

  // Connects through a PID-recording wrapper, runs `corpo`, closes, and checks
  // the processes: how many, and that none is left.
  async function conexao(args, corpo) {
    const emb = embrulho();
    const c = await conectar({ comando: emb.comando, args, env: ambienteKivo(sandbox.url) });
    try {
      assert.equal(c.era, era, 'a revisão do protocolo escolhida');
      await corpo(c);
    } finally {
      await c.fechar();
    }
    const pids = emb.pids();
    assert.equal(pids.length, processos, `processos iniciados por conexão: ${pids}`);
    assert.deepEqual(await sobreviventes(pids), [], 'nenhum kivo-mcp vivo depois de close()');
  }

  for (const { args, quantas } of MODOS) {
    test(`${nome}: ${quantas} tools com ${JSON.stringify(args)}, ${processos} processo(s), nenhum depois de fechar`, () =>
      conexao(args, async (c) => {
        const nomes = (await c.listar()).map((t) => t.name);
        assert.equal(nomes.length, quantas);
        assert.equal(new Set(nomes).size, quantas, 'sem nomes repetidos');
        assert.ok(nomes.every((n) => /^kivo_[A-Za-z0-9_]+$/.test(n)), nomes.join(' '));
        assert.ok(nomes.includes('kivo_projects_list'));
      }));
  }

  test(`${nome}: listagem, detalhe, detalhe recusado e argumento faltando`, () =>
    conexao([], async (c) => {
      const lista = await c.chamar('kivo_projects_list', {});
      assert.equal(lista.isError, false, lista.texto);
      const projetos = JSON.parse(lista.texto);
      assert.ok(projetos.items.some((p) => p.id === 'prj-loja'), lista.texto);
      assert.ok(projetos.items.every((p) => p.organization_id === ORG));

      const detalhe = await c.chamar('kivo_projects_get', { projectId: 'prj-loja' });
      assert.equal(detalhe.isError, false, detalhe.texto);
      assert.equal(JSON.parse(detalhe.texto).id, 'prj-loja');

      const recusado = await c.chamar('kivo_projects_get', { projectId: 'prj-nao-existe' });
      assert.equal(recusado.isError, true, recusado.texto);
      assert.match(recusado.texto, /prj-nao-existe/);

      const faltando = await c.chamar('kivo_projects_get', {});
      assert.equal(faltando.isError, true, faltando.texto);
      assert.match(faltando.texto, /projectId|did not match expected schema/);
    }));

  // Every tool of the widest mode becomes a function for the model: none is
  // dropped, none fails, each keeps an object schema.
  test(`${nome}: as 118 tools viram funções do modelo`, () =>
    conexao(MODOS[2].args, async (c) => {
      const funcoes = await c.funcoes();
      assert.equal(funcoes.length, 118);
      for (const f of funcoes) {
        assert.match(f.name, /kivo_[A-Za-z0-9_]+$/);
        assert.ok(f.description?.length > 0, f.name);
        assert.equal(f.parameters?.type, 'object', f.name);
        JSON.stringify(f.parameters);
      }
    }));

  return { conexao };
}
