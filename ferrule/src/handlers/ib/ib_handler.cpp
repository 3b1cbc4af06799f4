#include "ferrule/src/handlers/ib/ib_handler.h"

#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/ib/dirty_bit_task.h"

namespace ferrule::handlers::ib {
namespace {

std::optional<std::uint64_t> unsigned_attr(const ferrule::ferrobase::binary::Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  if (!value) return std::nullopt;
  const auto text = value->view();
  std::uint64_t number = 0;
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || at != end) return std::nullopt;
  return number;
}

}  // namespace

std::size_t handle_ib(const std::shared_ptr<ferrule::client::Client>& client,
                      const std::shared_ptr<ferrule::client::lifecycle::LifecycleServices>& services,
                      const ferrule::ferrobase::binary::Node& ib) {
  const auto* children = ib.children();
  if (children == nullptr) return 0;
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::handlers::ib");
  std::size_t started = 0;
  for (const auto& child : *children) {
    if (child.tag != "dirty") continue;
    const auto type = child.attr_str("type");
    if (!type) {
      log->warn("Dirty notification missing 'type' attribute");
      continue;
    }
    if (started == kMaxDirtyPerStanza) {
      log->warn("Dirty notification '{}' left out: more than {} in one <ib>", type->view(), kMaxDirtyPerStanza);
      continue;
    }
    log->debug("Received dirty state notification for type: '{}'. Sending clean IQ.", type->view());
    const auto timestamp = unsigned_attr(child, "timestamp");
    if (const auto& bus = client->events()) {
      std::optional<std::int64_t> seconds;
      if (timestamp && *timestamp <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        seconds = static_cast<std::int64_t>(*timestamp);
      }
      bus->dispatch(ferrule::events::DirtyNotification{std::string(type->view()), seconds});
    }
    DirtyBitJob job{DirtyEntry{DirtyType::parse(type->view()), timestamp}, client->connection_generation(), {}};
    client->runtime()->spawn(dirty_bit_task(client, services, std::move(job)), "dirty bit task");
    ++started;
  }
  return started;
}

}  // namespace ferrule::handlers::ib
