// Shared pieces of the end-to-end tests: the built binaries, a sandbox API on
// loopback, and kivo-mcp started under a real MCP client.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const aqui = dirname(fileURLToPath(import.meta.url));
const compilacao = resolve(aqui, '../../build');

export const KIVO_BIN = process.env.KIVO_BIN || join(compilacao, 'kivo-mcp');
export const KIVO_SANDBOX_BIN = process.env.KIVO_SANDBOX_BIN || join(compilacao, 'sandbox/kivo-sandbox');

export const TOKEN = 'kvapp_e2e-token';
export const ORG = 'org-demo';

// A folder that lives until the process ends.
export function pastaTemporaria() {
  const p = mkdtempSync(join(tmpdir(), 'kivo-e2e-'));
  process.on('exit', () => rmSync(p, { recursive: true, force: true }));
  return p;
}

// Starts kivo-sandbox on a free loopback port; resolves once it listens.
// Gives { url, parar() }; url already ends in /api/v1.
export function iniciarSandbox({ token = TOKEN, org = ORG } = {}) {
  const pasta = pastaTemporaria();
  const filho = spawn(
    KIVO_SANDBOX_BIN,
    ['--porta', '0', '--arquivo-de-porta', join(pasta, 'porta'), '--token', token, '--org', org],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let erros = '';
  filho.stderr.on('data', (b) => { erros += b; });
  return new Promise((ok, falha) => {
    let saida = '';
    const prazo = setTimeout(() => {
      filho.kill('SIGKILL');
      falha(new Error(`kivo-sandbox não subiu em 10 s: ${erros}`));
    }, 10_000);
    filho.on('error', (e) => { clearTimeout(prazo); falha(e); });
    filho.on('exit', (codigo) => {
      clearTimeout(prazo);
      falha(new Error(`kivo-sandbox saiu com ${codigo}: ${erros}`));
    });
    filho.stdout.on('data', (b) => {
      saida += b;
      const m = /ouvindo em (http:\/\/\S+)/.exec(saida);
      if (!m) return;
      clearTimeout(prazo);
      filho.removeAllListeners('exit');
      ok({
        url: m[1],
        parar: () => new Promise((fim) => {
          if (filho.exitCode !== null || filho.signalCode !== null) return fim();
          filho.once('exit', () => fim());
          filho.kill('SIGTERM');
        }),
      });
    });
  });
}

// The environment kivo-mcp gets: only what it needs, a home of its own so
// the developer's configuration and session never leak in.
export function ambienteKivo(url, extra = {}) {
  const casa = pastaTemporaria();
  return {
    HOME: casa,
    KIVO_CONFIG: join(casa, 'nao-existe', 'config.json'),
    KIVO_TOKEN: TOKEN,
    KIVO_ORGANIZATION: ORG,
    KIVO_API_BASE_URL: url,
    ...extra,
  };
}

// Connects the SDK's client to a kivo-mcp child; gives { cliente, transporte,
// protocolo (the negotiated version), erros() (its standard error so far),
// banner() (its standard error once the banner is there) }.
export async function conectar(url, { args = [], env = {} } = {}) {
  const transporte = new StdioClientTransport({
    command: KIVO_BIN,
    args,
    env: ambienteKivo(url, env),
    stderr: 'pipe',
  });
  let erros = '';
  transporte.stderr?.on('data', (b) => { erros += b; });
  // The client hands the version both sides agreed on to its transport.
  let protocolo;
  transporte.setProtocolVersion = (v) => { protocolo = v; };
  const cliente = new Client({ name: 'kivo-e2e', version: '1.0.0' });
  await cliente.connect(transporte, { timeout: 15_000 });
  // The banner comes on its own pipe and may trail the handshake a little.
  const banner = async () => {
    for (let i = 0; i < 100 && !erros.includes('organização:'); i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    return erros;
  };
  return { cliente, transporte, protocolo, erros: () => erros, banner };
}

// The text of a tool result's single text content.
export function textoDe(resultado) {
  const textos = (resultado.content ?? []).filter((c) => c.type === 'text');
  if (textos.length !== 1) throw new Error(`esperava um conteúdo de texto: ${JSON.stringify(resultado)}`);
  return textos[0].text;
}
