// A loopback gateway that adds the caller's credential: for a client that
// knows no credentials (the conformance suite), it passes every request on to
// kivo-mcp --http with `Authorization: Bearer …` added when absent, and
// everything else as it came: method, path, Host, Origin, the mirrored MCP
// headers and the body. A client that closes its connection closes the one
// behind it, so a cancellation reaches the server as it would directly.
import { createServer, request, Agent } from 'node:http';

// Listens on a loopback port of its own before the server exists (the server
// is told that port as its public address): `apontar(porta)` names the server.
export function iniciarIntermediario(credencial) {
  let portaDoServidor = null;
  const agente = new Agent({ keepAlive: true, maxSockets: 16 });
  const servidor = createServer((pedido, resposta) => {
    const cabecalhos = { ...pedido.headers };
    if (!cabecalhos.authorization) cabecalhos.authorization = `Bearer ${credencial}`;
    const adiante = request({
      host: '127.0.0.1',
      port: portaDoServidor,
      method: pedido.method,
      path: pedido.url,
      headers: cabecalhos,
      agent: agente,
    }, (r) => {
      resposta.writeHead(r.statusCode, r.headers);
      r.pipe(resposta);
    });
    adiante.on('error', () => {
      if (!resposta.headersSent) resposta.writeHead(502);
      resposta.end();
    });
    resposta.on('close', () => { if (!resposta.writableFinished) adiante.destroy(); });
    pedido.pipe(adiante);
  });
  return new Promise((ok, falha) => {
    servidor.once('error', falha);
    servidor.listen(0, '127.0.0.1', () => {
      const { port } = servidor.address();
      ok({
        porta: port,
        apontar: (p) => { portaDoServidor = p; },
        parar: () => new Promise((fim) => {
          agente.destroy();
          servidor.closeAllConnections();
          servidor.close(() => fim());
        }),
      });
    });
  });
}
