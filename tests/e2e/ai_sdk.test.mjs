// kivo-mcp under the ai SDK's MCP client (@ai-sdk/mcp, its stdio transport):
// it probes with server/discover on the session's own process and stays
// modern; its close() sends SIGTERM without closing standard input, so the
// server must end on the signal.
import { testarCliente, MODERNA } from './clientes.mjs';

testarCliente('ai-sdk', { era: MODERNA, processos: 1 });
