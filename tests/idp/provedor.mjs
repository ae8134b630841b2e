// A real OpenID Connect provider on loopback for the renewal tests and the
// OAuth resource server's: oauth2-mock-server with discovery, the JWK set,
// the refresh-token and password grants, and access tokens for the resource
// a request names.
//
//   node provedor.mjs [refresh-token-inicial] [client-id]
//
// Prints the issuer URL on the first line of standard output, then one JSON
// line per token request it received ({grant_type, client_id, refresh_token,
// authorization, content_type}). Runs until killed.
//
// Refresh tokens rotate: only the given initial token and the latest one each
// renewal issued are accepted; any other (or another client_id) gets
// 400 {"error":"invalid_grant"}, as a real provider answers a reused token.
import { OAuth2Server } from 'oauth2-mock-server';

const [, , tokenInicial = 'refresh-inicial', clienteEsperado = 'kivo-cli'] = process.argv;

const servidor = new OAuth2Server();
await servidor.issuer.keys.generate('RS256');

let validos = new Set([tokenInicial]);

// A token request naming a resource (RFC 8707) gets an access token for that
// audience. The first token signed for a request is its access token; an ID
// token may follow.
const assinados = new WeakSet();
servidor.service.on('beforeTokenSigning', (token, req) => {
  if (assinados.has(req)) return;
  assinados.add(req);
  const recurso = req.body?.resource;
  if (typeof recurso === 'string') token.payload.aud = recurso;
});

servidor.service.on('beforeResponse', (resposta, req) => {
  const corpo = req.body ?? {};
  process.stdout.write(JSON.stringify({
    grant_type: corpo.grant_type ?? null,
    client_id: corpo.client_id ?? null,
    refresh_token: corpo.refresh_token ?? null,
    authorization: req.headers.authorization !== undefined,
    content_type: req.headers['content-type'] ?? null,
  }) + '\n');
  if (corpo.grant_type !== 'refresh_token') return;
  if (!validos.has(corpo.refresh_token) || corpo.client_id !== clienteEsperado) {
    resposta.statusCode = 400;
    resposta.body = { error: 'invalid_grant', error_description: 'refresh token desconhecido ou já usado' };
    return;
  }
  validos = new Set([resposta.body.refresh_token]);
});

await servidor.start(0, '127.0.0.1');
// Named by address, so that nothing depends on how "localhost" resolves.
servidor.issuer.url = `http://127.0.0.1:${servidor.address().port}`;
process.stdout.write(servidor.issuer.url + '\n');

const parar = async () => {
  await servidor.stop();
  process.exit(0);
};
process.on('SIGTERM', parar);
process.on('SIGINT', parar);
