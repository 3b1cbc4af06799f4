#include "src/transport/log.h"

namespace orvo::transport::log {

std::shared_ptr<spdlog::logger> logger() {
  const std::string name(kTarget);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = spdlog::default_logger()->clone(name);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(name)) return existing;
  }
  return created;
}

}  // namespace orvo::transport::log
