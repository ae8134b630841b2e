// kivo-mcp serving MCP over HTTP (--http) as a process of its own, for the
// end-to-end tests that reach it through real HTTP clients, a balancer or
// the conformance suite. Every process started here is stopped when the test
// process exits, even after a failure.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { KIVO_BIN, TOKEN, ambienteKivo } from './comum.mjs';

// The caller's own application credential, sent as Bearer on every POST; the
// process's KIVO_TOKEN is another value, which a request must never use.
export const CREDENCIAL = TOKEN;
export const TOKEN_DO_PROCESSO = 'kvapp_do-processo-nunca-usado';

const vivos = new Set();
process.on('exit', () => {
  for (const filho of vivos) {
    try { filho.kill('SIGKILL'); } catch { /* already gone */ }
  }
});

// Tracks a child until it exits; gives a stop that sends `sinal` and waits
// at most `prazo` ms before a SIGKILL.
export function vigiar(filho) {
  vivos.add(filho);
  let saiu = filho.exitCode !== null || filho.signalCode !== null;
  const fim = new Promise((ok) => filho.once('exit', (codigo, sinal) => {
    saiu = true;
    vivos.delete(filho);
    ok({ codigo, sinal });
  }));
  return {
    fim,
    vivo: () => !saiu,
    parar: async (sinal = 'SIGTERM', prazo = 10_000) => {
      if (saiu) return fim;
      filho.kill(sinal);
      const limite = setTimeout(() => filho.kill('SIGKILL'), prazo);
      const r = await fim;
      clearTimeout(limite);
      return r;
    },
  };
}

// Starts `kivo-mcp --http 127.0.0.1:0` against the API at `api`; resolves once
// its banner names the address it listens on. Gives { url (…/mcp), porta,
// pid, log() (its standard error so far: banner and access log), parar(sinal),
// fim (resolves with { codigo, sinal } when it exits) }.
export function iniciarHTTP(api, { args = [], env = {} } = {}) {
  const filho = spawn(KIVO_BIN, ['--http', '127.0.0.1:0', ...args], {
    env: ambienteKivo(api, { KIVO_TOKEN: TOKEN_DO_PROCESSO, ...env }),
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const controle = vigiar(filho);
  let erros = '';
  filho.stderr.on('data', (b) => { erros += b; });
  return new Promise((ok, falha) => {
    const prazo = setTimeout(() => {
      controle.parar('SIGKILL');
      falha(new Error(`kivo-mcp --http não escutou em 10 s: ${erros}`));
    }, 10_000);
    filho.on('error', (e) => { clearTimeout(prazo); falha(e); });
    controle.fim.then(({ codigo, sinal }) => {
      clearTimeout(prazo);
      falha(new Error(`kivo-mcp --http saiu (${codigo ?? sinal}) antes de escutar: ${erros}`));
    });
    const ouvir = () => {
      const m = /^HTTP: +(http:\/\/127\.0\.0\.1:(\d+)\/mcp) \(até \d+ pedidos ao mesmo tempo\)$/m.exec(erros);
      if (!m) return;
      clearTimeout(prazo);
      filho.stderr.off('data', ouvir);
      ok({
        url: m[1],
        porta: Number(m[2]),
        pid: filho.pid,
        log: () => erros,
        parar: controle.parar,
        fim: controle.fim,
      });
    };
    filho.stderr.on('data', ouvir);
  });
}

// The access-log lines of a server's standard error, parsed:
// { id, metodo, caminho, status, mcp, ferramenta }.
export function linhasDeAcesso(log) {
  const linhas = [];
  for (const l of log.split('\n')) {
    const m = /^\S+ pedido=(\S+) (\S+) (\S+) status=(\d+) ms=\S+(?: mcp=(\S+))?(?: ferramenta=(\S+))?$/.exec(l);
    if (m) linhas.push({ id: m[1], metodo: m[2], caminho: m[3], status: Number(m[4]), mcp: m[5], ferramenta: m[6] });
  }
  return linhas;
}

// A loopback port free at the time of asking (for a program that cannot be
// told to take any port and report it).
export function portaLivre() {
  return new Promise((ok, falha) => {
    const s = createServer();
    s.once('error', falha);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Headers of a request with the caller's credential.
export function comCredencial(extra = {}) {
  return { Authorization: `Bearer ${CREDENCIAL}`, ...extra };
}
