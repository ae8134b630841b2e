#include "kivo/leitor_de_eventos.h"

#include <algorithm>
#include <utility>

namespace kivo {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

}  // namespace

LeitorDeEventos::LeitorDeEventos(std::function<bool(const EventoSSE&)> aoDespachar)
    : aoDespachar_(std::move(aoDespachar)) {}

bool LeitorDeEventos::ler(std::string_view bytes) {
  if (parado_) return false;
  size_t i = 0;
  // A BOM may open the stream, and may arrive split across pieces.
  while (inicio_ && i < bytes.size()) {
    if (bytes[i] != kBOM[bomLido_]) {
      // Not a BOM after all: what was taken for one is the line's start.
      inicio_ = false;
      linha_.assign(kBOM.substr(0, bomLido_));
      break;
    }
    ++i;
    if (++bomLido_ == kBOM.size()) inicio_ = false;
  }
  while (i < bytes.size()) {
    char c = bytes[i];
    if (depoisDeCR_) {
      depoisDeCR_ = false;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    // The run up to the next line end is appended at once.
    size_t fim = bytes.find_first_of("\r\n", i);
    size_t ate = fim == std::string_view::npos ? bytes.size() : fim;
    if (ate > i) {
      size_t cabe = kLinhaMaxima - std::min(kLinhaMaxima, linha_.size());
      size_t n = ate - i;
      if (n > cabe) {
        linhaCortada_ = true;
        n = cabe;
      }
      linha_.append(bytes.data() + i, n);
      i = ate;
    }
    if (fim == std::string_view::npos) break;
    depoisDeCR_ = bytes[fim] == '\r';
    ++i;
    if (linhaCortada_) ++linhasCortadas_;
    bool segue = linha(linha_);
    linha_.clear();
    linhaCortada_ = false;
    if (!segue) {
      parado_ = true;
      return false;
    }
  }
  return true;
}

bool LeitorDeEventos::linha(std::string_view l) {
  if (linhaCortada_) cortado_ = true;
  if (l.empty()) return despachar();
  if (l.front() == ':') return true;
  std::string_view campo = l, valor;
  if (size_t dp = l.find(':'); dp != std::string_view::npos) {
    campo = l.substr(0, dp);
    valor = l.substr(dp + 1);
    if (!valor.empty() && valor.front() == ' ') valor.remove_prefix(1);
  }
  if (campo == "event") {
    tipo_.assign(valor);
  } else if (campo == "data") {
    size_t cabe = kDadosMaximos - std::min(kDadosMaximos, dados_.size());
    if (temDados_ && cabe > 0) {
      dados_ += '\n';
      --cabe;
    }
    if (valor.size() > cabe) {
      cortado_ = true;
      valor = valor.substr(0, cabe);
    }
    dados_.append(valor);
    temDados_ = true;
  } else if (campo == "id") {
    // An id holding NUL is ignored, as a browser ignores it.
    if (valor.find('\0') == std::string_view::npos) idDoEvento_.assign(valor);
  }
  return true;
}

bool LeitorDeEventos::despachar() {
  // An id counts once its event is whole: a stream cut inside an event must
  // not make a client resume past what it never saw.
  ultimoId_ = idDoEvento_;
  bool segue = true;
  if (temDados_) {
    EventoSSE e;
    e.tipo = tipo_.empty() ? "message" : tipo_;
    e.dados = std::move(dados_);
    e.id = ultimoId_;
    e.cortado = cortado_;
    segue = aoDespachar_(e);
  }
  tipo_.clear();
  dados_.clear();
  temDados_ = false;
  cortado_ = false;
  return segue;
}

}  // namespace kivo
