#include "ferrule/ferrobase/libsignal/core/detail/log.h"
#include "ferrule/ferrobase/support/logger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace ferrobase_libsignal::core::detail {

void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

spdlog::logger& logger(std::string_view target) { return *ferrule_support::logger_for(target); }

}  // namespace ferrobase_libsignal::core::detail
