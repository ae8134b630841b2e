// nginx in front of kivo-mcp replicas, with the site file the README hands
// operators (doc/nginx/kivo-mcp.conf) used as it is: only its ports change,
// to the replicas' and a free loopback one. nginx runs in the foreground as
// this test's own process, with its prefix, pid, logs and temporary files in
// a folder of the test, so the system's nginx is never touched.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connect } from 'node:net';
import { pastaTemporaria } from './comum.mjs';
import { vigiar } from './servidor_http.mjs';

const aqui = dirname(fileURLToPath(import.meta.url));
export const SITE = resolve(aqui, '../../doc/nginx/kivo-mcp.conf');

// The nginx program, or null when it is not installed.
export function programaNginx() {
  for (const p of [process.env.KIVO_NGINX, '/usr/sbin/nginx', '/usr/bin/nginx']) {
    if (p && spawnSync(p, ['-v']).status === 0) return p;
  }
  return null;
}

// The site file with its replicas at `portas` and its listener at
// 127.0.0.1:`porta`. Each change must find its line, so the file and the test
// cannot drift apart unnoticed.
export function siteComPortas(texto, porta, portas) {
  let servidores = 0;
  let t = texto.replace(/^(\s*server )127\.0\.0\.1:\d+( .*;)$/gm, (linha, antes, depois) => {
    if (servidores >= portas.length) throw new Error(`o site tem mais réplicas que ${portas.length}`);
    return `${antes}127.0.0.1:${portas[servidores++]}${depois}`;
  });
  if (servidores !== portas.length) throw new Error(`o site tem ${servidores} réplicas; esperava ${portas.length}`);
  let escutas = 0;
  t = t.replace(/^(\s*listen )80;$/gm, (linha, antes) => {
    escutas++;
    return `${antes}127.0.0.1:${porta};`;
  });
  if (escutas !== 1) throw new Error(`o site tem ${escutas} linhas "listen 80;"; esperava uma`);
  return t;
}

// Starts nginx on 127.0.0.1:`porta` in front of the replicas at `portas`.
// Gives { url (…/mcp), acessos() (its access log: request id, status,
// the replicas tried and their statuses), erros() (its error log), parar() }.
export async function iniciarNginx(porta, portas) {
  const programa = programaNginx();
  const pasta = pastaTemporaria();
  const temp = join(pasta, 'temp');
  for (const p of ['corpo', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) mkdirSync(join(temp, p), { recursive: true });
  writeFileSync(join(pasta, 'kivo-mcp.conf'), siteComPortas(readFileSync(SITE, 'utf8'), porta, portas));
  const raiz = process.getuid?.() === 0
    // As root nginx would hand its workers to nobody, who cannot enter the
    // test's private folder.
    ? 'user root root;\n'
    : '';
  writeFileSync(join(pasta, 'nginx.conf'), `${raiz}daemon off;
master_process on;
worker_processes 1;
pid ${pasta}/nginx.pid;
error_log ${pasta}/error.log notice;
events { worker_connections 512; }
http {
  log_format balanceador '$request_id|$status|$upstream_addr|$upstream_status';
  access_log ${pasta}/access.log balanceador;
  client_body_temp_path ${temp}/corpo;
  proxy_temp_path ${temp}/proxy;
  fastcgi_temp_path ${temp}/fastcgi;
  uwsgi_temp_path ${temp}/uwsgi;
  scgi_temp_path ${temp}/scgi;
  include ${pasta}/kivo-mcp.conf;
}
`);
  const args = ['-p', pasta, '-c', join(pasta, 'nginx.conf'), '-e', join(pasta, 'error.log')];
  const teste = spawnSync(programa, ['-t', ...args], { encoding: 'utf8', timeout: 10_000 });
  if (teste.status !== 0) throw new Error(`nginx -t recusou a configuração: ${teste.stderr}`);

  const filho = spawn(programa, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const controle = vigiar(filho);
  let saida = '';
  filho.stderr.on('data', (b) => { saida += b; });
  const ler = (nome) => { try { return readFileSync(join(pasta, nome), 'utf8'); } catch { return ''; } };
  // Listening once a connection is taken; at most 10 s.
  for (let i = 0; ; i++) {
    if (!controle.vivo()) throw new Error(`nginx saiu: ${saida}${ler('error.log')}`);
    if (await aceita(porta)) break;
    if (i >= 100) {
      await controle.parar('SIGKILL');
      throw new Error(`nginx não escutou em 10 s: ${saida}${ler('error.log')}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    url: `http://127.0.0.1:${porta}/mcp`,
    acessos: () => ler('access.log').split('\n').filter(Boolean).map((l) => {
      // A request passed on to a second replica names both: "a, b".
      const [id, status, upstream, statusUpstream] = l.split('|');
      return { id, status: Number(status), upstream, statusUpstream };
    }),
    erros: () => ler('error.log'),
    parar: () => controle.parar('SIGTERM'),
  };
}

function aceita(porta) {
  return new Promise((ok) => {
    const s = connect(porta, '127.0.0.1');
    s.once('connect', () => { s.destroy(); ok(true); });
    s.once('error', () => ok(false));
  });
}
