// kivo-mcp under LangChain's MCP adapters (MultiServerMCPClient). They are
// built on the 1.x TypeScript SDK, which knows only the handshake: one
// process, the legacy era, closed by closing standard input.
import { testarCliente, LEGADA } from './clientes.mjs';

testarCliente('langchain', { era: LEGADA, processos: 1 });
