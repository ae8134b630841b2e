// kivo-mcp under Mastra's MCP client (MCPClient). It is built on the 2.x
// TypeScript SDK, whose stdio connect always probes with server/discover on a
// throwaway sibling process and then starts the session's own: two processes
// per connection whatever the server, both ended by close().
import { testarCliente, MODERNA } from './clientes.mjs';

testarCliente('mastra', { era: MODERNA, processos: 2 });
