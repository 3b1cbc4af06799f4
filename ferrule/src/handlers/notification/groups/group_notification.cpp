#include "ferrule/src/handlers/notification/groups/group_notification.h"

#include <spdlog/spdlog.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/iq/groups/group_notification.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/accessors/group_metadata.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/sender_keys/client_host.h"
#include "ferrule/src/client/sender_keys/own_key_rotation.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/features/groups/group_metadata_cache.h"
#include "ferrule/src/handlers/notification/groups/groups_dirty.h"
#include "ferrule/src/handlers/notification/notification_dispatch.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::handlers::notification::groups {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::iq::groups::GroupNotification;
using ferrule::ferrobase::iq::groups::GroupNotificationAction;
using ferrule::ferrobase::iq::groups::NotificationKind;
using ferrule::ferrobase::iq::groups::ParticipantsChange;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::support::Task;
using ferrule::features::groups::ParticipantChange;
using ferrule::features::groups::ParticipantEntry;
using ferrule::handlers::router::NodePtr;
using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

namespace {

std::shared_ptr<spdlog::logger> group_log() { return ferrule::ferrobase::support::logger_for("Client/Group"); }

/// The group snapshots of a client without a store: nothing to write.
class NoSnapshots final : public ferrule::features::groups::GroupSnapshotStore {
 public:
  StoreTask<void> put_group_metadata(std::string, Bytes) override { co_return StoreResult<void>(); }
  StoreTask<void> delete_group_metadata(std::string) override { co_return StoreResult<void>(); }
};

std::shared_ptr<ferrule::features::groups::GroupSnapshotStore> snapshots_of(const ferrule::client::Client& client) {
  if (const auto& store = client.store()) return ferrule::features::groups::protocol_store_snapshots(store);
  return std::make_shared<NoSnapshots>();
}

/// The client's group cache, or one that keeps nothing for a client
/// without caches.
std::shared_ptr<const ferrule::cache::GroupRoutingCache> group_cache_of(const ferrule::client::Client& client) {
  static const auto kNone = std::make_shared<const ferrule::cache::GroupRoutingCache>(
      ferrule::cache::new_group_routing_cache(ferrule::cache::CacheLimit{0, std::nullopt}, nullptr));
  auto cache = ferrule::client::accessors::group_cache(client);
  return cache ? cache : kNone;
}

std::vector<ParticipantEntry> entries_of(const GroupNotificationAction& action) {
  std::vector<ParticipantEntry> entries;
  if (const auto* change = std::get_if<ParticipantsChange>(&action.details)) {
    entries.reserve(change->participants.size());
    for (const auto& participant : change->participants) entries.push_back({participant.jid, participant.phone_number});
  }
  return entries;
}

/// Patches the group's cached metadata under its chat lock, logging the
/// outcome; the record as it was before (null when not cached).
Task<std::shared_ptr<const ferrule::cache::GroupCacheRecord>> patch(
    std::shared_ptr<ferrule::client::Client> client, std::shared_ptr<const ferrule::cache::ClientCaches> caches,
    Jid group, ParticipantChange change, std::vector<ParticipantEntry> entries, std::size_t named) {
  const bool adding = change == ParticipantChange::Add;
  const std::string shown = ferrule::handlers::redacted_jid(group);
  auto locking = ferrule::cache::lock_entry(caches->chat_locks, group);
  auto held = co_await std::move(locking);
  const auto cache = group_cache_of(*client);
  auto applying = ferrule::features::groups::apply_participant_change(snapshots_of(*client), *cache, std::move(group),
                                                                      change, std::move(entries));
  auto patched = co_await std::move(applying);
  if (!patched.after) {
    group_log()->debug("Group cache expired for {}: invalidating persisted metadata ({})", shown,
                       adding ? "add" : "remove");
  } else {
    group_log()->debug("Patched group cache for {}: {} {} participants", shown, adding ? "added" : "removed", named);
  }
  co_return std::move(patched.before);
}

/// The removed members for the sender-key decision: the JIDs the change
/// names, with the phone number the change gives or, for a LID, the one
/// the group's metadata recorded for it.
std::vector<ferrule::client::sender_keys::RemovedMember> removed_members(
    const std::vector<ParticipantEntry>& entries, const ferrule::cache::GroupCacheRecord* before) {
  std::vector<ferrule::client::sender_keys::RemovedMember> members;
  members.reserve(entries.size());
  for (const ParticipantEntry& entry : entries) {
    ferrule::client::sender_keys::RemovedMember member{.jid = entry.jid, .phone_number = entry.phone_number};
    if (!member.phone_number && before != nullptr &&
        (entry.jid.server == JidServer::Lid || entry.jid.server == JidServer::HostedLid)) {
      for (const auto& [lid_user, pn] : before->lid_to_pn_map) {
        if (lid_user == entry.jid.user.view()) {
          member.phone_number = pn;
          break;
        }
      }
    }
    members.push_back(std::move(member));
  }
  return members;
}

/// The removed members, each also under its other address form where the
/// client knows it: a member named by its phone number may be listed under
/// its LID (and the reverse), and must leave the cached list either way.
Task<std::vector<ParticipantEntry>> with_other_forms(ferrule::client::sender_keys::CounterpartLookup counterpart,
                                                     std::vector<ParticipantEntry> entries) {
  if (!counterpart) co_return entries;
  const std::size_t named = entries.size();
  for (std::size_t i = 0; i < named; ++i) {
    const Jid jid = entries[i].jid;
    JidServer other_server = JidServer::Pn;
    switch (jid.server) {
      case JidServer::Pn: other_server = JidServer::Lid; break;
      case JidServer::Hosted: other_server = JidServer::HostedLid; break;
      case JidServer::Lid: other_server = JidServer::Pn; break;
      case JidServer::HostedLid: other_server = JidServer::Hosted; break;
      default: continue;
    }
    const bool is_lid = jid.server == JidServer::Lid || jid.server == JidServer::HostedLid;
    auto looking = counterpart(jid.user.str(), is_lid);
    auto other = co_await std::move(looking);
    if (other && !other->empty()) entries.push_back({Jid::with_user_server(*other, other_server), std::nullopt});
  }
  co_return entries;
}

Task<void> handle_add(std::shared_ptr<ferrule::client::Client> client,
                      std::shared_ptr<const ferrule::cache::ClientCaches> caches, Jid group,
                      const GroupNotificationAction& action) {
  auto entries = entries_of(action);
  const std::size_t named = entries.size();
  auto patching = patch(std::move(client), std::move(caches), std::move(group), ParticipantChange::Add,
                        std::move(entries), named);
  static_cast<void>(co_await std::move(patching));
}

Task<void> handle_remove(std::shared_ptr<ferrule::client::Client> client, ferrule::client::sender_keys::SenderKeyHost host,
                         Jid group, const GroupNotificationAction& action) {
  auto entries = entries_of(action);
  auto expanding = with_other_forms(host.counterpart, entries);
  auto expanded = co_await std::move(expanding);
  auto patching = patch(client, host.caches, group, ParticipantChange::Remove, std::move(expanded), entries.size());
  const auto before = co_await std::move(patching);
  // The chat lock is free again: the rotation takes it for its own step.
  auto rotating = ferrule::client::sender_keys::rotate_sender_key_on_participant_remove(
      std::move(host), std::move(group), removed_members(entries, before.get()));
  co_await std::move(rotating);
}

Task<void> handle_modify(std::shared_ptr<ferrule::client::Client> client, ferrule::client::sender_keys::SenderKeyHost host,
                         Jid group) {
  group_log()->debug("Group modify (number/LID migration) for {}: invalidating metadata and rotating sender key",
                     ferrule::handlers::redacted_jid(group));
  {
    auto locking = ferrule::cache::lock_entry(host.caches->chat_locks, group);
    auto held = co_await std::move(locking);
    auto invalidating = ferrule::client::accessors::invalidate_group_cache(client, group);
    co_await std::move(invalidating);
  }
  auto rotating = ferrule::client::sender_keys::force_rotate_own_sender_key(std::move(host), std::move(group));
  co_await std::move(rotating);
}

ferrule::events::GroupUpdate make_update(const GroupNotification& notification, std::uint32_t index, Millis timestamp,
                                         GroupNotificationAction action) {
  return ferrule::events::GroupUpdate{
      .group = notification.from,
      .id = notification.id,
      .notify = notification.notify,
      .offline = notification.offline,
      .participant = notification.participant,
      .participant_pn = notification.participant_pn,
      .participant_username = notification.participant_username,
      .participant_country_code = notification.participant_country_code,
      .is_lid_addressing = notification.addressing_mode_lid,
      .missing_participant_identification = notification.missing_participant_identification,
      .action_index = index,
      .timestamp = timestamp,
      .action = std::make_shared<const GroupNotificationAction>(std::move(action)),
  };
}

}  // namespace

Millis notification_time(std::uint64_t t, Millis now) noexcept {
  constexpr auto kMaxSeconds = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1000);
  if (t > kMaxSeconds) return now;
  return Millis(std::chrono::milliseconds(static_cast<std::int64_t>(t) * 1000));
}

Task<void> handle_group_notification(std::shared_ptr<ferrule::client::Client> client, NodePtr node) {
  if (auto dirty = groups_dirty::group_jids(*node)) {
    groups_dirty::spawn_invalidation(client, std::move(*dirty));
    publish_notification(*client, std::move(node));
    co_return;
  }
  auto parsed = ferrule::ferrobase::iq::groups::parse_group_notification(node->as_ref());
  if (!parsed) {
    group_log()->warn("w:gp2 notification missing 'from' attribute");
    co_return;
  }
  GroupNotification notification = std::move(*parsed);
  const Millis now = std::chrono::time_point_cast<std::chrono::milliseconds>(client->clock()->system_now());
  const Millis timestamp = notification_time(notification.t, now);
  const auto host = ferrule::client::sender_keys::client_sender_key_host(client);
  const Jid& group = notification.from;

  std::uint32_t index = 0;
  for (GroupNotificationAction& action : notification.actions) {
    switch (action.kind.kind()) {
      case NotificationKind::Add: {
        auto adding = handle_add(client, host.caches, group, action);
        co_await std::move(adding);
        break;
      }
      case NotificationKind::Remove: {
        auto removing = handle_remove(client, host, group, action);
        co_await std::move(removing);
        break;
      }
      case NotificationKind::Modify: {
        auto modifying = handle_modify(client, host, group);
        co_await std::move(modifying);
        break;
      }
      default:
        break;
    }
    group_log()->debug("Group notification: group={}, action={}", ferrule::handlers::redacted_jid(group),
                       action.kind.tag());
    const auto& bus = client->events();
    if (bus && bus->wants(ferrule::events::kGroupUpdateBit)) {
      bus->dispatch(make_update(notification, index, timestamp, std::move(action)));
    }
    if (index < std::numeric_limits<std::uint32_t>::max()) ++index;
  }
  publish_notification(*client, std::move(node));
}

}  // namespace ferrule::handlers::notification::groups
