// Three kivo-mcp --http replicas behind nginx with the site file of doc/nginx:
// both eras of the official clients list and call through it, requests are
// spread over the replicas, and under a bounded load one replica killed with
// SIGKILL costs at most the requests it had in flight: after it, none fails.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client as Cliente1 } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport as Transporte1 } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import {
  Client as Cliente2,
  StreamableHTTPClientTransport as Transporte2,
} from '@modelcontextprotocol/client';
import { iniciarSandbox, textoDe } from './comum.mjs';
import { iniciarHTTP, linhasDeAcesso, comCredencial, portaLivre } from './servidor_http.mjs';
import { iniciarNginx, programaNginx } from './balanceador.mjs';

const NGINX = programaNginx();
const pular = NGINX ? false : 'nginx não está instalado (pacote Debian nginx; scripts/instalar-dependencias)';
const opcoes = { timeout: 15_000 };
const CLIENTES = 8;
const DURACAO_MS = 10_000;
const MORTE_MS = 4_000;

let sandbox, nginx;
let replicas = [];

before(async () => {
  if (pular) return;
  sandbox = await iniciarSandbox();
  const porta = await portaLivre();
  // The replicas answer to the Host the clients send nginx.
  replicas = await Promise.all([0, 1, 2].map(() =>
    iniciarHTTP(sandbox.url, { args: ['--url-publica', `http://127.0.0.1:${porta}/mcp`] })));
  nginx = await iniciarNginx(porta, replicas.map((r) => r.porta));
});
after(async () => {
  await nginx?.parar();
  await Promise.all(replicas.map((r) => r.parar()));
  await sandbox?.parar();
});

async function cliente1() {
  const c = new Cliente1({ name: 'kivo-e2e-nginx', version: '1.0.0' });
  await c.connect(new Transporte1(new URL(nginx.url), { requestInit: { headers: comCredencial() } }), opcoes);
  return c;
}

const chamadasDe = (r) => linhasDeAcesso(r.log()).filter((l) => l.mcp === 'tools/call').length;

test('os dois eras listam e chamam pelo nginx, e os pedidos se espalham pelas réplicas', { skip: pular }, async () => {
  const antes = replicas.map(chamadasDe);
  const c1 = await cliente1();
  try {
    assert.equal((await c1.listTools({}, opcoes)).tools.length, 67);
    for (let i = 0; i < 12; i++) {
      const r = await c1.callTool({ name: 'kivo_projects_get', arguments: { projectId: 'prj-loja' } }, undefined, opcoes);
      assert.equal(JSON.parse(textoDe(r)).id, 'prj-loja');
    }
  } finally {
    await c1.close();
  }

  const c2 = new Cliente2({ name: 'kivo-e2e-nginx2', version: '1.0.0' },
    { versionNegotiation: { mode: { pin: '2026-07-28' } } });
  await c2.connect(new Transporte2(new URL(nginx.url), { requestInit: { headers: comCredencial() } }), opcoes);
  try {
    assert.equal(c2.getNegotiatedProtocolVersion(), '2026-07-28');
    assert.equal((await c2.listTools({}, opcoes)).tools.length, 67);
    for (let i = 0; i < 12; i++) {
      const r = await c2.callTool({ name: 'kivo_projects_list', arguments: {} }, opcoes);
      assert.ok(JSON.parse(textoDe(r)).items.some((p) => p.id === 'prj-loja'));
    }
  } finally {
    await c2.close();
  }

  // Round robin: every replica served some of the 24 calls, none all of them.
  // (A replica logs a request after its answer: the last line may trail.)
  const contar = () => replicas.map((r, i) => chamadasDe(r) - antes[i]);
  for (let i = 0; i < 100 && contar().reduce((a, b) => a + b, 0) < 24; i++) {
    await new Promise((r) => setTimeout(r, 20));
  }
  const cada = contar();
  assert.equal(cada.reduce((a, b) => a + b, 0), 24, JSON.stringify(cada));
  for (const n of cada) assert.ok(n >= 4 && n <= 12, JSON.stringify(cada));
  // nginx's request id is the one each replica logged.
  const ids = new Set(replicas.flatMap((r) => linhasDeAcesso(r.log()).map((l) => l.id)));
  const passados = nginx.acessos().filter((a) => a.upstream !== '-');
  assert.ok(passados.length >= 24);
  for (const a of passados) assert.ok(ids.has(a.id), JSON.stringify(a));
});

test(`carga de ${CLIENTES} clientes por ${DURACAO_MS / 1000} s com uma réplica morta por SIGKILL no meio`,
  { skip: pular }, async (t) => {
    const vitima = replicas[1];
    const clientes = await Promise.all(Array.from({ length: CLIENTES }, cliente1));
    const pedidos = [];
    const inicio = Date.now();
    let morte = null;
    let fimDaMorte = null;
    const matar = (async () => {
      await new Promise((r) => setTimeout(r, MORTE_MS));
      morte = Date.now();
      await vitima.parar('SIGKILL');
      fimDaMorte = Date.now();
    })();
    try {
      await Promise.all(clientes.map(async (c, k) => {
        for (let i = 0; Date.now() - inicio < DURACAO_MS; i++) {
          const p = { cliente: k, inicio: Date.now() };
          try {
            const r = i % 5 === 0
              ? await c.listTools({}, opcoes)
              : await c.callTool({ name: 'kivo_projects_get', arguments: { projectId: 'prj-loja' } }, undefined, opcoes);
            p.ok = i % 5 === 0 ? r.tools.length === 67 : !r.isError;
            if (!p.ok) p.erro = JSON.stringify(r);
          } catch (e) {
            p.ok = false;
            p.erro = String(e).slice(0, 120);
          }
          p.fim = Date.now();
          pedidos.push(p);
        }
      }));
      await matar;
    } finally {
      await Promise.all(clientes.map((c) => c.close()));
    }

    const falhas = pedidos.filter((p) => !p.ok);
    const resumo = `${pedidos.length} pedidos, ${falhas.length} falhas: ${JSON.stringify(falhas.slice(0, 3))}`;
    t.diagnostic(resumo);
    assert.ok(pedidos.length >= 200, resumo);
    assert.ok(pedidos.filter((p) => p.fim < morte).length >= 50, `pouca carga antes da morte: ${resumo}`);
    assert.ok(pedidos.filter((p) => p.inicio > fimDaMorte).length >= 50, `pouca carga depois da morte: ${resumo}`);
    // A failure is a request that was under way when the replica died: one per
    // client at most.
    assert.ok(falhas.length <= CLIENTES, resumo);
    for (const f of falhas) {
      assert.ok(f.inicio <= fimDaMorte && f.fim >= morte, `falhou fora da morte da réplica: ${JSON.stringify(f)} (${resumo})`);
    }
    // nginx says the same: whatever it could not answer was on the dead replica.
    const enderecoDaVitima = `127.0.0.1:${vitima.porta}`;
    for (const a of nginx.acessos().filter((x) => x.status >= 500)) {
      assert.ok(a.upstream.split(', ').at(-1) === enderecoDaVitima, JSON.stringify(a));
    }
    // And the two left carried the load on.
    const vivos = replicas.filter((r) => r !== vitima);
    for (const r of vivos) assert.ok(chamadasDe(r) >= 50, r.log().slice(-500));
  });
