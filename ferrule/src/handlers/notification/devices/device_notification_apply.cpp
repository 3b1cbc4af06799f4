#include "ferrule/src/handlers/notification/devices/device_notification_apply.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/logger.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_registry/apply_device_lists.h"
#include "ferrule/src/client/device_registry/invalidation.h"
#include "ferrule/src/client/device_registry/key_index_check.h"
#include "ferrule/src/client/device_registry/key_index_list.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/ib/pending_device_sync.h"
#include "ferrule/src/handlers/notification/devices/device_handling.h"
#include "ferrule/src/handlers/notification/devices/device_records.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::handlers::notification::devices {

namespace {

namespace binary = ferrule::ferrobase::binary;
namespace device_registry = ferrule::client::device_registry;
namespace iq_devices = ferrule::ferrobase::iq::devices;
using binary::Jid;
using binary::JidServer;
using ferrule::client::Client;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::handlers::redacted_id;
using ferrule::handlers::router::NodePtr;

std::shared_ptr<spdlog::logger> registry_log() { return ferrule::ferrobase::support::logger_for(device_registry::kLogTarget); }

bool is_hosted_device(const Jid& jid) noexcept {
  return jid.device == 99 || jid.server == JidServer::Hosted || jid.server == JidServer::HostedLid;
}

/// Sets the device's hosted flag when listed, else appends it.
void upsert_device(DeviceList& record, std::uint16_t device, std::optional<std::uint32_t> key_index, bool hosted) {
  const auto found = std::ranges::find(record.devices, device, &DeviceEntry::device_id);
  if (found != record.devices.end()) {
    found->is_hosted = hosted;
    return;
  }
  record.devices.push_back(DeviceEntry{.device_id = device, .key_index = key_index, .is_hosted = hosted});
}

Task<void> learn_pair(const std::shared_ptr<Client>& client, const RegistryContext& registry,
                      const iq_devices::DeviceNotification& notification) {
  if (!notification.lid || notification.lid->server != JidServer::Lid || notification.from.server == JidServer::Lid) {
    co_return;
  }
  if (!registry.lid_pn || !registry.store || !client->signal_cache()) co_return;
  ferrule::client::lid_pn::LidPnDeps deps{.pairs = registry.lid_pn,
                                          .store = registry.store,
                                          .signal_cache = client->signal_cache(),
                                          .topology = registry.topology,
                                          .clock = client->clock()};
  if (const auto caches = client->caches()) deps.session_locks = caches->session_locks;
  ferrule::client::lid_pn::LidPnMapping mapping(std::move(deps));
  auto adding = mapping.add_mapping(notification.lid->user.str(), notification.from.user.str(),
                                    ferrule::cache::LearningSource::DeviceNotification);
  const auto added = co_await std::move(adding);
  if (!added) device_log()->warn("Failed to add LID-PN mapping from device notification: {}", added.error().message());
}

void publish(const Client& client, const iq_devices::DeviceNotification& notification) {
  const auto& bus = client.events();
  if (!bus || !bus->wants(ferrule::events::kDeviceListUpdateBit)) return;
  ferrule::events::DeviceListUpdate event;
  event.user = notification.from;
  event.lid = notification.lid;
  event.operation = std::string(iq_devices::to_text(notification.operation.type));
  for (const auto& device : notification.operation.devices) {
    event.devices.push_back(device.jid.device);
    event.key_indexes.push_back(device.key_index);
  }
  if (const auto& list = notification.operation.key_index_list) {
    event.key_index_list_bytes = list->signed_bytes;
    event.key_index_list_timestamp = list->timestamp;
  }
  if (notification.operation.type == iq_devices::DeviceNotificationType::Update) event.hash = notification.operation.hash;
  bus->dispatch(std::move(event));
}

void queue_sync(const std::shared_ptr<Client>& client, Jid user) {
  auto services = client->lifecycle_services();
  if (!services) return;
  const bool offline = client->offline_sync().active.load();
  ferrule::handlers::ib::queue_device_sync(client, std::move(services), std::move(user), offline);
}

Task<void> contact_hash_update(const std::shared_ptr<Client>& client, const RegistryContext& registry,
                               const std::string& hash) {
  const auto key = decode_contact_hash(hash);
  if (!key) {
    device_log()->debug("Device update with unusable contact hash {}", hash);
    co_return;
  }
  std::optional<std::string> lid;
  if (registry.lid_pn) {
    auto finding = ferrule::cache::lid_pn_cache::lid_for_contact_hash(*registry.lid_pn, *key);
    lid = co_await std::move(finding);
  }
  if (!lid) {
    device_log()->debug("Device update for an unknown contact hash {}", hash);
    co_return;
  }
  queue_sync(client, Jid::with_user_server(*lid, JidServer::Lid));
}

int base64_value(char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::uint32_t> decode_contact_hash(std::string_view hash) noexcept {
  if (hash.size() != 4) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : hash) {
    const int digit = base64_value(c);
    if (digit < 0) return std::nullopt;
    value = (value << 6U) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

Task<AddOutcome> patch_device_add(RegistryContext registry, Jid user_jid, iq_devices::DeviceEntry entry,
                                  std::optional<iq_devices::KeyIndexList> key_index_list) {
  const std::string user = user_jid.user.str();
  auto locking = registry.topology->lock();
  const auto held = co_await std::move(locking);
  const std::uint16_t device_id = entry.jid.device;
  const bool hosted = is_hosted_device(entry.jid);

  auto finding = get_device_record(registry, user);
  auto found = co_await std::move(finding);
  if (!found) co_return AddOutcome::NoRecord;

  device_registry::CheckedKeyIndexList checked{.verdict = device_registry::KeyIndexVerdict::Missing};
  if (key_index_list && key_index_list->signed_bytes) {
    auto checking = device_registry::check_key_index_list(registry, user_jid.to_bare(), *key_index_list->signed_bytes);
    checked = co_await std::move(checking);
  }
  switch (checked.verdict) {
    case device_registry::KeyIndexVerdict::Verified:
      break;
    case device_registry::KeyIndexVerdict::BadSignature:
    case device_registry::KeyIndexVerdict::Stale:
      registry_log()->warn("patch_device_add: key-index list of user {} refused: {}", redacted_id(user),
                           device_registry::to_text(checked.verdict));
      co_return AddOutcome::Refused;
    case device_registry::KeyIndexVerdict::Undecodable:
      registry_log()->warn("patch_device_add: failed to decode key-index-list for user {}", redacted_id(user));
      co_return AddOutcome::Unverified;
    case device_registry::KeyIndexVerdict::Missing:
    case device_registry::KeyIndexVerdict::Unverifiable:
      // Nothing vouches for the device: it is left to a verified fetch.
      registry_log()->debug("patch_device_add: no verifiable key-index list for user {} ({}); device {} not added",
                            redacted_id(user), device_registry::to_text(checked.verdict), device_id);
      co_return AddOutcome::Unverified;
  }
  if (!checked.list) co_return AddOutcome::Unverified;
  const auto& list = checked.list;

  DeviceList record = *found->record;
  const bool raw_id_changed =
      record.raw_id && static_cast<std::uint32_t>(*record.raw_id) != list->raw_id;
  for (const auto& device : record.devices) {
    if (device.device_id == 0) continue;
    if (!raw_id_changed && device_registry::key_index_accepted(*list, device.key_index)) continue;
    auto forgetting = device_registry::forget_device_sender_keys(registry, user, device.device_id);
    const auto forgotten = co_await std::move(forgetting);
    if (!forgotten) {
      registry_log()->warn("patch_device_add: sender-key cleanup failed for {}: {}", redacted_id(user),
                           forgotten.error().message());
      co_return AddOutcome::Refused;
    }
  }
  if (raw_id_changed) {
    registry_log()->info("raw_id mismatch for user {}: stored={}, received={}. Resetting companion devices.",
                         redacted_id(user), *record.raw_id, list->raw_id);
    auto clearing = clear_device_record(registry, user, record);
    co_await std::move(clearing);
    std::erase_if(record.devices, [](const DeviceEntry& device) { return device.device_id != 0; });
  } else {
    std::erase_if(record.devices, [&](const DeviceEntry& device) {
      return device.device_id != 0 && !device_registry::key_index_accepted(*list, device.key_index);
    });
  }
  record.raw_id = static_cast<std::int32_t>(list->raw_id);
  if (device_id != 0 && device_registry::key_index_accepted(*list, entry.key_index)) {
    upsert_device(record, device_id, entry.key_index, hosted);
  }
  if (std::ranges::find(record.devices, std::uint16_t{0}, &DeviceEntry::device_id) == record.devices.end()) {
    record.devices.push_back(DeviceEntry{.device_id = 0});
  }
  auto storing = store_device_record(registry, std::move(*found), std::move(record));
  const auto stored = co_await std::move(storing);
  if (!stored) registry_log()->warn("patch_device_add: failed to persist: {}", stored.error().chain_text());
  co_return AddOutcome::Written;
}

Task<void> patch_device_remove(RegistryContext registry, std::string user, std::uint16_t device) {
  if (device == 0) co_return;
  auto locking = registry.topology->lock();
  const auto held = co_await std::move(locking);
  auto finding = get_device_record(registry, user);
  auto found = co_await std::move(finding);
  if (!found) co_return;
  DeviceList record = *found->record;
  if (std::erase_if(record.devices, [device](const DeviceEntry& d) { return d.device_id == device; }) == 0) co_return;

  auto deleting = device_registry::delete_sessions_for_devices(registry, user, {device});
  co_await std::move(deleting);
  auto forgetting = device_registry::forget_device_sender_keys(registry, user, device);
  const auto forgotten = co_await std::move(forgetting);
  if (!forgotten) {
    registry_log()->warn("patch_device_remove: sender-key cleanup failed for {}:{}: {} — aborting registry update",
                         redacted_id(user), device, forgotten.error().message());
    co_return;
  }
  auto storing = store_device_record(registry, std::move(*found), std::move(record));
  const auto stored = co_await std::move(storing);
  if (!stored) registry_log()->warn("patch_device_remove: failed to persist: {}", stored.error().chain_text());
}

Task<void> apply_device_notification(std::shared_ptr<Client> client, NodePtr node) {
  if (!client || !node) co_return;
  auto parsed = iq_devices::parse_device_notification(node->as_ref());
  if (!parsed) {
    device_log()->warn("Failed to parse device notification: {}", parsed.error().message());
    co_return;
  }
  const auto& notification = *parsed;
  const auto registry = client_registry(client);
  if (registry) {
    auto learning = learn_pair(client, *registry, notification);
    co_await std::move(learning);
  }
  const std::string user = notification.from.user.str();
  std::vector<std::uint16_t> ids;
  for (const auto& device : notification.operation.devices) ids.push_back(device.jid.device);
  device_log()->debug("Device notification: user={}, type={}, devices={}", redacted_id(user),
                      iq_devices::to_text(notification.operation.type), fmt::format("{}", ids));

  // One operation, on its first device.
  const auto& operation = notification.operation;
  if (registry && registry->topology) {
    switch (operation.type) {
      case iq_devices::DeviceNotificationType::Add: {
        if (operation.devices.empty()) break;
        auto patching =
            patch_device_add(*registry, notification.from.to_bare(), operation.devices.front(), operation.key_index_list);
        const auto outcome = co_await std::move(patching);
        if (outcome == AddOutcome::Unverified) queue_sync(client, notification.from.to_bare());
        break;
      }
      case iq_devices::DeviceNotificationType::Remove: {
        if (operation.devices.empty()) break;
        auto patching = patch_device_remove(*registry, user, operation.devices.front().jid.device);
        co_await std::move(patching);
        break;
      }
      case iq_devices::DeviceNotificationType::Update: {
        auto updating = contact_hash_update(client, *registry, operation.hash);
        co_await std::move(updating);
        break;
      }
    }
  }
  publish(*client, notification);
}

}  // namespace ferrule::handlers::notification::devices
