// kivo-mcp under the OpenAI Agents SDK (MCPServerStdio). Built on the 2.x
// TypeScript SDK: the same throwaway probe process beside the session's, so
// two processes per connection. In strict mode the SDK turns every schema into
// OpenAI's strict dialect; the two tools whose body holds the free-form map
// `env` cannot be written in it and stay non-strict.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { testarCliente, MODERNA, MODOS } from './clientes.mjs';

const { conexao } = testarCliente('openai-agents', { era: MODERNA, processos: 2 });

test('openai-agents: no modo estrito só as tools com o mapa livre `env` ficam de fora', () =>
  conexao(MODOS[2].args, async (c) => {
    const funcoes = await c.funcoes({ estrito: true });
    assert.equal(funcoes.length, 118, 'nenhuma é descartada: a recusa volta ao modo não estrito');
    const naoEstritas = funcoes.filter((f) => !f.strict).map((f) => f.name).sort();
    assert.deepEqual(naoEstritas, ['kivo_services_create', 'kivo_services_update']);
    for (const nome of naoEstritas) {
      const corpo = funcoes.find((f) => f.name === nome).parameters.properties.body;
      assert.deepEqual(corpo.properties.env.additionalProperties, { type: 'string' }, nome);
    }
  }));
