#include "ferrule/src/handlers/ib/ib_handler.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/ib/dirty_bit_task.h"
#include "ferrule/src/handlers/ib/edge_routing.h"
#include "ferrule/src/handlers/ib/offline_resume.h"
#include "ferrule/src/handlers/ib/offline_sync_completion.h"
#include "ferrule/src/handlers/ib/pending_device_sync.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::handlers::ib {
namespace {

using ferrule::client::Client;
using ferrule::client::NodePtr;
using ferrule::client::lifecycle::LifecycleServices;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::logger_for;
using ferrule::ferrobase::support::Task;

constexpr std::string_view kTarget = "ferrule::handlers::ib";
constexpr std::string_view kOfflineSyncTarget = "Client/OfflineSync";
constexpr std::string_view kIbTarget = "Client/Ib";

/// An unsigned attribute as 32 bits: missing, unreadable or too large gives 0.
std::uint32_t count_attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  if (!value) return 0;
  const auto parsed = ferrule::ferrobase::binary::parse_decimal_u64(value->view());
  if (!parsed || *parsed > std::numeric_limits<std::uint32_t>::max()) return 0;
  return static_cast<std::uint32_t>(*parsed);
}

/// A signed decimal with an optional leading "+" or "-"; none on any other
/// character or on overflow.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

void publish(const Client& client, ferrule::events::ClientEvent event) {
  if (const auto& bus = client.events()) bus->dispatch(std::move(event));
}

/// One <dirty> child; true when it started a task.
bool handle_dirty(const std::shared_ptr<Client>& client, const std::shared_ptr<LifecycleServices>& services,
                  const Node& child, std::size_t started) {
  const auto log = logger_for(kTarget);
  const auto type = child.attr_str("type");
  if (!type) {
    log->warn("Dirty notification missing 'type' attribute");
    return false;
  }
  std::optional<std::uint64_t> timestamp;
  if (const auto text = child.attr_str("timestamp")) {
    const auto parsed = ferrule::ferrobase::binary::parse_decimal_u64(text->view());
    if (!parsed) {
      log->warn("Invalid dirty notification: Failed to parse u64 from '{}' for key 'timestamp': {}", text->view(),
                ferrule::ferrobase::binary::int_error_text(parsed.error()));
      return false;
    }
    timestamp = *parsed;
  }
  if (started == kMaxDirtyPerStanza) {
    log->warn("Dirty notification '{}' left out: more than {} in one <ib>", type->view(), kMaxDirtyPerStanza);
    return false;
  }
  std::optional<std::int64_t> seconds;
  if (timestamp && *timestamp <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    seconds = static_cast<std::int64_t>(*timestamp);
  }
  publish(*client, ferrule::events::DirtyNotification{type->str(), seconds});
  log->debug("Received dirty state notification for type: '{}'. Sending clean IQ.", type->view());
  DirtyBitJob job{DirtyEntry{DirtyType::parse(type->view()), timestamp}, client->connection_generation(), {}};
  client->runtime()->spawn(dirty_bit_task(client, services, std::move(job)), "dirty bit task");
  return true;
}

Task<void> store_routing(std::shared_ptr<Client> client, std::vector<std::uint8_t> routing) {
  (void)co_await store_edge_routing_info(std::move(client), std::move(routing));
}

void handle_edge_routing(const std::shared_ptr<Client>& client, const Node& child) {
  const auto* children = child.children();
  if (children == nullptr) return;
  for (const auto& info : *children) {
    if (info.tag.view() != "routing_info") continue;
    const auto* bytes = info.content ? std::get_if<ferrule::ferrobase::binary::Bytes>(&*info.content) : nullptr;
    if (bytes == nullptr || bytes->empty()) return;  // only the first <routing_info> counts
    logger_for(kTarget)->debug("Received edge routing info ({} bytes), storing for reconnection", bytes->size());
    client->runtime()->spawn(store_routing(client, *bytes), "edge routing store");
    return;
  }
}

Task<void> handle_offline(std::shared_ptr<Client> client, std::shared_ptr<LifecycleServices> services, Node child) {
  const auto count = count_attr(child, "count");
  logger_for(kOfflineSyncTarget)->debug("Offline sync completed, received {} items", count);
  const auto clamped = static_cast<std::int32_t>(
      std::min<std::uint32_t>(count, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
  co_await complete_offline_sync(client, client->connection_generation(), clamped);
  auto stop = client->connection_stop_signal();
  client->runtime()->spawn(
      pending_device_sync_flush(client, std::move(services), client->device_sync_queue_handle(), std::move(stop)),
      "pending device sync");
}

void handle_offline_preview(const std::shared_ptr<Client>& client, const Node& child) {
  const auto total = count_attr(child, "count");
  const auto app_data = count_attr(child, "appdata");
  const auto messages = count_attr(child, "message");
  const auto notifications = count_attr(child, "notification");
  const auto receipts = count_attr(child, "receipt");
  const auto calls = count_attr(child, "call");
  const auto statuses = count_attr(child, "status");
  logger_for(kOfflineSyncTarget)
      ->debug("Offline preview: {} total ({} messages, {} statuses, {} notifications, {} receipts, {} calls, {} app "
              "data changes)",
              total, messages, statuses, notifications, receipts, calls, app_data);
  publish(*client, ferrule::events::OfflineSyncPreview{
                       .total = total,
                       .messages = messages,
                       .statuses = statuses,
                       .notifications = notifications,
                       .receipts = receipts,
                       .calls = calls,
                       .app_data_changes = app_data,
                   });
  if (total > 0) client->runtime()->spawn(arm(client, total), "offline resume");
}

}  // namespace

Task<void> update_client_expiration(std::shared_ptr<Client> client, Node child) {
  const auto log = logger_for(kIbTarget);
  const auto text = child.attr_str("t");
  std::optional<std::int64_t> deadline_at;
  if (text) {
    deadline_at = parse_signed(text->view());
    if (!deadline_at || *deadline_at < 0) {
      log->warn("client_expiration carried an unusable t={}; ignoring", text->view());
      co_return;
    }
  }
  const auto& persistence = client->persistence();
  if (!persistence) co_return;
  const auto device = persistence->device_snapshot();
  const std::array<std::uint32_t, 3> build{device->app_version_primary, device->app_version_secondary,
                                           device->app_version_tertiary};
  const auto& held = device->server_client_expiration;
  const bool counts = held && held->version == build;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       client->clock()->system_now().time_since_epoch())
                       .count() /
                   1000;

  using ferrule::ferrobase::store::device::SetServerClientExpiration;
  if (!deadline_at) {
    if (!held) co_return;
    if (!counts) {
      co_await persistence->modify_device(SetServerClientExpiration{std::nullopt});
      co_return;
    }
    log->info("server withdrew the client expiration deadline");
    co_await persistence->modify_device(SetServerClientExpiration{std::nullopt});
    publish(*client, ferrule::events::ClientExpiration{std::nullopt});
    co_return;
  }
  if (counts && *deadline_at >= held->expires_at) {
    log->debug("client_expiration t={} is not sooner than the deadline held; ignoring", *deadline_at);
    co_return;
  }
  const std::int64_t earliest = now > std::numeric_limits<std::int64_t>::max() - kMinExpirationLead.count()
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : now + kMinExpirationLead.count();
  const std::int64_t deadline = std::max(*deadline_at, earliest);
  log->info("server set the client expiration deadline to {} for build ({}, {}, {})", deadline, build[0], build[1],
            build[2]);
  const ferrule::ferrobase::store::device::ServerClientExpiration stored{deadline, build};
  co_await persistence->modify_device(SetServerClientExpiration{stored});
  publish(*client, ferrule::events::ClientExpiration{ferrule::events::ClientExpiration::Deadline{deadline, build}});
}

Task<bool> handle_ib(std::shared_ptr<Client> client, NodePtr stanza) {
  const auto* children = stanza->children();
  if (children == nullptr) co_return true;
  auto services = client->lifecycle_services();
  if (!services) services = std::make_shared<LifecycleServices>();
  const auto log = logger_for(kTarget);
  std::size_t dirty_started = 0;
  for (const auto& child : *children) {
    const auto tag = child.tag.view();
    if (tag == "dirty") {
      if (handle_dirty(client, services, child, dirty_started)) ++dirty_started;
    } else if (tag == "edge_routing") {
      handle_edge_routing(client, child);
    } else if (tag == "offline") {
      co_await handle_offline(client, services, child);
    } else if (tag == "offline_preview") {
      handle_offline_preview(client, child);
    } else if (tag == "thread_metadata") {
      log->debug("Received thread metadata, ignoring for now.");
    } else if (tag == "client_expiration") {
      co_await update_client_expiration(client, child);
    } else if (tag == "priority_offline_complete") {
      // The end of the priority part of offline delivery needs no action.
    } else {
      log->warn("Unhandled ib child: <{}>", tag);
    }
  }
  co_return true;
}

}  // namespace ferrule::handlers::ib
