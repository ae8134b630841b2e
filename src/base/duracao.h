#pragma once
// A duration as the platform's clocks write it.
#include <chrono>
#include <string>

namespace base {

// Compact duration form: 30s, 1m30s, 1h0m0s, 1.5s, 500ms.
std::string duracaoCompacta(std::chrono::nanoseconds d);

}  // namespace base
