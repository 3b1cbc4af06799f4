#include "ferrule/ferrobase/libsignal/core/detail/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace ferrobase_libsignal::core::detail {

void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

spdlog::logger& logger(std::string_view target) {
  static std::mutex mutex;
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return *existing;
  std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return *existing;
  auto base = spdlog::default_logger();
  auto created = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
  created->set_level(base->level());
  spdlog::register_logger(created);
  return *created;
}

}  // namespace ferrobase_libsignal::core::detail
