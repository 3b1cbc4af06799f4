#include "ferrule/ferrobase/support/logger.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace ferrule::ferrobase::support {

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  // Two threads may ask for a new logger at once; only one registers it.
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = spdlog::default_logger()->clone(name);
  spdlog::register_logger(created);
  return created;
}

}  // namespace ferrule::ferrobase::support
