/*
 * Counts MCP requests, tool-call latency, API failures and requests in flight in fixed arrays of
 * relaxed atomics, and renders them as Prometheus text on demand. Recording methods only ever
 * index those arrays by a position in a static table or by a checked number, so label values can
 * only come from the tables. texto() reads each counter separately rather than as one snapshot, so
 * counters bumped while it runs may appear in some lines and not others.
 */
#include "transporte/metricas.h"

#include <charconv>

namespace transporte {

namespace {

// Indexed by the Desfecho value, so the order must match the enum's: Ok, ErroRPC, Recusado,
// Falhou.
constexpr std::array<std::string_view, static_cast<size_t>(Metricas::Desfecho::kQuantos)> kDesfechos{
    "ok", "erro_rpc", "recusado", "falhou"};

// Appends the shortest text that reads back as `v` (0.025 gives "0.025", 1 gives "1"); if to_chars
// fails, nothing is appended.
void numero(std::string& s, double v) {
  char b[32];
  auto [fim, ec] = std::to_chars(b, b + sizeof b, v);
  if (ec == std::errc()) s.append(b, fim);
}

}  // namespace

// Always returns a view into kMetodos, never the caller's text: "tools/call" gives itself, "foo"
// gives "outro", "" gives "-".
std::string_view Metricas::rotuloDoMetodo(std::string_view metodo) {
  // The last two entries, "outro" and "-", are fallbacks, not methods: a caller sending "-" is
  // labelled "outro".
  for (size_t i = 0; i + 2 < kMetodos.size(); ++i) {
    if (kMetodos[i] == metodo) return kMetodos[i];
  }
  return metodo.empty() ? kMetodos.back() : kMetodos[kMetodos.size() - 2];
}

// The label always comes from kMetodos, so the search always finds its row.
void Metricas::pedido(std::string_view metodo, Desfecho desfecho) {
  std::string_view rotulo = rotuloDoMetodo(metodo);
  for (size_t i = 0; i < kMetodos.size(); ++i) {
    if (kMetodos[i] == rotulo) {
      pedidos_[i][static_cast<size_t>(desfecho)].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
}

// The bucket is the first limit not below the duration: 0.03 s passes 0.025 and stops at index 3
// (le="0.05"); anything over 30 s lands in index 12, the +Inf bucket.
void Metricas::chamada(std::chrono::steady_clock::duration duracao) {
  double s = std::chrono::duration<double>(duracao).count();
  size_t i = 0;
  while (i < kLimites.size() && s > kLimites[i]) ++i;
  baldes_[i].fetch_add(1, std::memory_order_relaxed);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duracao).count();
  // The sum is kept in whole microseconds; a negative duration adds zero.
  somaMicros_.fetch_add(static_cast<uint64_t>(micros > 0 ? micros : 0), std::memory_order_relaxed);
}

void Metricas::respostaDaAPI(int status) {
  // Only 400 to 599 are counted; anything else is dropped.
  if (status >= 400 && status < static_cast<int>(errosDaAPI_.size())) {
    errosDaAPI_[static_cast<size_t>(status)].fetch_add(1, std::memory_order_relaxed);
  }
}

std::string Metricas::texto() const {
  std::string s;
  s.reserve(4096);
  s += "# HELP kivo_mcp_pedidos_total Pedidos ao endpoint MCP, por método e desfecho.\n";
  s += "# TYPE kivo_mcp_pedidos_total counter\n";
  for (size_t m = 0; m < kMetodos.size(); ++m) {
    for (size_t d = 0; d < kDesfechos.size(); ++d) {
      uint64_t n = pedidos_[m][d].load(std::memory_order_relaxed);
      if (n == 0) continue;
      s += "kivo_mcp_pedidos_total{metodo=\"";
      s += kMetodos[m];
      s += "\",desfecho=\"";
      s += kDesfechos[d];
      s += "\"} ";
      s += std::to_string(n);
      s += '\n';
    }
  }
  s += "# HELP kivo_mcp_chamada_segundos Duração das chamadas de ferramenta.\n";
  s += "# TYPE kivo_mcp_chamada_segundos histogram\n";
  uint64_t acumulado = 0;
  // Buckets are printed cumulatively, as the histogram type requires, ending with +Inf.
  for (size_t i = 0; i <= kLimites.size(); ++i) {
    acumulado += baldes_[i].load(std::memory_order_relaxed);
    s += "kivo_mcp_chamada_segundos_bucket{le=\"";
    if (i < kLimites.size()) {
      numero(s, kLimites[i]);
    } else {
      s += "+Inf";
    }
    s += "\"} ";
    s += std::to_string(acumulado);
    s += '\n';
  }
  s += "kivo_mcp_chamada_segundos_sum ";
  numero(s, static_cast<double>(somaMicros_.load(std::memory_order_relaxed)) / 1e6);
  s += "\nkivo_mcp_chamada_segundos_count ";
  // The count is the +Inf bucket's total, read in the same pass.
  s += std::to_string(acumulado);
  s += '\n';
  s += "# HELP kivo_mcp_em_andamento Pedidos MCP sendo atendidos agora.\n";
  s += "# TYPE kivo_mcp_em_andamento gauge\n";
  s += "kivo_mcp_em_andamento " + std::to_string(emVoo()) + "\n";
  s += "# HELP kivo_mcp_erros_da_api_total Respostas de erro da API da Kivo, por status.\n";
  s += "# TYPE kivo_mcp_erros_da_api_total counter\n";
  for (size_t st = 400; st < errosDaAPI_.size(); ++st) {
    uint64_t n = errosDaAPI_[st].load(std::memory_order_relaxed);
    if (n == 0) continue;
    s += "kivo_mcp_erros_da_api_total{status=\"" + std::to_string(st) + "\"} " + std::to_string(n) + "\n";
  }
  return s;
}

}  // namespace transporte
