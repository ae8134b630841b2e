#pragma once
// What an operator's Prometheus reads at GET /metrics: requests by MCP method
// and outcome, the latency of tool calls, requests in flight and the API's
// refusals by status. Labels take their values from fixed sets (the methods
// MCP defines, a handful of outcomes, HTTP status numbers): nothing a caller
// sends, no token, argument or organisation's data, ever becomes a label.
// Every counter is atomic: any thread may count.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace transporte {

class Metricas {
 public:
  enum class Desfecho : uint8_t { Ok, ErroRPC, Recusado, Falhou, kQuantos };

  // One request to the MCP endpoint, answered (or refused) with `status`.
  void pedido(std::string_view metodo, Desfecho desfecho);
  // How long one tools/call took, from reading it to having its answer.
  void chamada(std::chrono::steady_clock::duration duracao);
  // An answer of the platform's API (only failures are kept).
  void respostaDaAPI(int status);
  void entrou() { emVoo_.fetch_add(1, std::memory_order_relaxed); }
  void saiu() { emVoo_.fetch_sub(1, std::memory_order_relaxed); }
  int64_t emVoo() const { return emVoo_.load(std::memory_order_relaxed); }

  // The exposition text, format 0.0.4.
  std::string texto() const;

  // The label a method takes: itself when MCP defines it, "outro" otherwise.
  static std::string_view rotuloDoMetodo(std::string_view metodo);

 private:
  static constexpr std::array<std::string_view, 9> kMetodos{
      "initialize", "notifications/initialized", "notifications/cancelled", "ping", "server/discover",
      "tools/call", "tools/list", "outro", "-"};
  static constexpr std::array<double, 12> kLimites{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                   0.5,   1,    2.5,   5,    10,  30};
  std::array<std::array<std::atomic<uint64_t>, static_cast<size_t>(Desfecho::kQuantos)>, kMetodos.size()>
      pedidos_{};
  std::array<std::atomic<uint64_t>, kLimites.size() + 1> baldes_{};  // the last one: +Inf
  std::atomic<uint64_t> somaMicros_{0};
  std::array<std::atomic<uint64_t>, 600> errosDaAPI_{};  // by status, 400..599 used
  std::atomic<int64_t> emVoo_{0};
};

}  // namespace transporte
