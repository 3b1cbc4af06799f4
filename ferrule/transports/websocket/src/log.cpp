#include "ferrule/transports/websocket/src/detail/log.h"

namespace ferrule_websocket::detail::log {

std::shared_ptr<spdlog::logger> logger() {
  const std::string name(kTarget);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = spdlog::default_logger()->clone(name);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(name)) return existing;
  }
  return created;
}

}  // namespace ferrule_websocket::detail::log
