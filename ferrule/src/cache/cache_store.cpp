#include "ferrule/src/cache/cache_store.h"

#include "ferrule/ferrobase/support/logger.h"

#include <spdlog/spdlog.h>

namespace ferrule::cache::detail {

void warn(StoreWarning which, std::string_view cache_name, std::string_view key, std::string_view error) {
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::cache_store");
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

}  // namespace ferrule::cache::detail
