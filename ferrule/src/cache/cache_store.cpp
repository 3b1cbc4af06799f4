#include "ferrule/src/cache/cache_store.h"
#include "ferrule/ferrobase/support/logger.h"

#include <spdlog/spdlog.h>

#include <mutex>

namespace ferrule::cache_store::detail {

namespace {
std::shared_ptr<spdlog::logger> logger() { return ferrule_support::logger_for("ferrule::cache_store"); }
}  // namespace

void warn(StoreWarning which, std::string_view cache_name, std::string_view key, std::string_view error) {
  auto log = logger();
  if (!log->should_log(spdlog::level::warn)) return;
  switch (which) {
    case StoreWarning::Get:
      log->warn("TypedCache[{}]: get({}) error: {}", cache_name, key, error);
      break;
    case StoreWarning::Deserialise:
      log->warn("TypedCache[{}]: deserialise failed for {}: {}", cache_name, key, error);
      break;
    case StoreWarning::Serialise:
      log->warn("TypedCache[{}]: serialise failed for {}: {}", cache_name, key, error);
      break;
    case StoreWarning::Set:
      log->warn("TypedCache[{}]: set({}) error: {}", cache_name, key, error);
      break;
    case StoreWarning::Delete:
      log->warn("TypedCache[{}]: delete({}) error: {}", cache_name, key, error);
      break;
  }
}

}  // namespace ferrule::cache_store::detail
