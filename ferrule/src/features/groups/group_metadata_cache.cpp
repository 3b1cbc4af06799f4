#include "ferrule/src/features/groups/group_metadata_cache.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/record_codecs.h"

namespace ferrule::features::groups {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::ProtocolRecordStore;
using ferrule::ferrobase::support::Task;

namespace {

std::shared_ptr<spdlog::logger> groups_log() {
  return ferrule::ferrobase::support::logger_for("ferrule::features::groups");
}

/// A group's JID in log lines: its user part (the group's number) as a
/// pseudonym.
std::string group_for_log(const Jid& group) {
  Jid shown = group;
  shown.user = ferrule::ferrobase::binary::CompactText(
      fmt::format("id#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(group.user.view())));
  return shown.to_string();
}

class ProtocolStoreSnapshots final : public GroupSnapshotStore {
 public:
  explicit ProtocolStoreSnapshots(std::shared_ptr<ProtocolRecordStore> store) : store_(std::move(store)) {}
  StoreTask<void> put_group_metadata(std::string group_jid, Bytes info) override {
    return store_->put_group_metadata(std::move(group_jid), std::move(info));
  }
  StoreTask<void> delete_group_metadata(std::string group_jid) override {
    return store_->delete_group_metadata(std::move(group_jid));
  }

 private:
  std::shared_ptr<ProtocolRecordStore> store_;
};

}  // namespace

std::shared_ptr<GroupSnapshotStore> protocol_store_snapshots(std::shared_ptr<ProtocolRecordStore> store) {
  return std::make_shared<ProtocolStoreSnapshots>(std::move(store));
}

Task<void> store_group_metadata(std::shared_ptr<GroupSnapshotStore> snapshots, const GroupRoutingCache& cache,
                                Jid group, std::shared_ptr<const GroupCacheRecord> record) {
  const std::string text = group.to_string();
  auto json = ferrule::cache::CacheCodec<GroupCacheRecord>::encode(*record);
  if (!json) {
    groups_log()->warn("Failed to serialize group metadata for {}: {}", group_for_log(group), json.error());
  } else {
    Bytes info;
    info.reserve(std::max<std::size_t>(128, json->size()));
    info.assign(json->begin(), json->end());
    auto writing = snapshots->put_group_metadata(text, std::move(info));
    auto written = co_await std::move(writing);
    if (!written)
      groups_log()->warn("Failed to persist group metadata for {}: {}", group_for_log(group),
                         written.error().to_string());
  }
  // The cache is set whatever happened to the snapshot: the group is served
  // from memory until it expires or is invalidated.
  auto setting = cache.set(std::move(group), std::move(record));
  co_await std::move(setting);
}

Task<void> invalidate_group_cache(std::shared_ptr<GroupSnapshotStore> snapshots, const GroupRoutingCache& cache,
                                  Jid group) {
  co_await cache.remove(group);
  auto deleting = snapshots->delete_group_metadata(group.to_string());
  auto deleted = co_await std::move(deleting);
  if (!deleted)
    groups_log()->warn("Failed to invalidate persisted group metadata for {}: {}", group_for_log(group),
                       deleted.error().to_string());
}

namespace {

bool user_is(const Jid& jid, const std::vector<std::string>& users) {
  const auto user = jid.user.view();
  return std::any_of(users.begin(), users.end(), [user](const std::string& u) { return u == user; });
}

void add_members(GroupCacheRecord& record, std::vector<ParticipantEntry>& members) {
  auto& list = record.participants;
  const bool lid_addressed = record.addressing_mode == ferrule::ferrobase::cached_records::AddressingMode::Lid;
  for (ParticipantEntry& member : members) {
    if (lid_addressed && member.phone_number) {
      const auto lid_user = member.jid.user.view();
      auto entry = std::find_if(record.lid_to_pn_map.begin(), record.lid_to_pn_map.end(),
                                [lid_user](const auto& pair) { return pair.first == lid_user; });
      if (entry != record.lid_to_pn_map.end()) {
        entry->second = *member.phone_number;
      } else {
        record.lid_to_pn_map.emplace_back(std::string(lid_user), *member.phone_number);
      }
    }
    const auto user = member.jid.user.view();
    const bool listed =
        std::any_of(list.begin(), list.end(), [user](const Jid& jid) { return jid.user.view() == user; });
    if (!listed) list.push_back(std::move(member.jid));
  }
  list.shrink_to_fit();
}

void remove_members(GroupCacheRecord& record, const std::vector<ParticipantEntry>& members) {
  std::vector<std::string> users;
  users.reserve(members.size());
  for (const ParticipantEntry& member : members) {
    users.push_back(member.jid.user.str());
    if (member.phone_number) users.push_back(member.phone_number->user.str());
  }
  // A member is one person under both of its users: a removal that names
  // either form also removes the participant listed under the other.
  const std::size_t named = users.size();
  for (const auto& [lid_user, pn] : record.lid_to_pn_map) {
    const bool by_lid = std::find(users.begin(), users.begin() + static_cast<std::ptrdiff_t>(named), lid_user) !=
                        users.begin() + static_cast<std::ptrdiff_t>(named);
    const bool by_pn = std::find(users.begin(), users.begin() + static_cast<std::ptrdiff_t>(named), pn.user.view()) !=
                       users.begin() + static_cast<std::ptrdiff_t>(named);
    if (by_lid) users.push_back(pn.user.str());
    if (by_pn) users.push_back(lid_user);
  }
  std::erase_if(record.participants, [&users](const Jid& jid) { return user_is(jid, users); });
  record.participants.shrink_to_fit();
  std::erase_if(record.lid_to_pn_map, [&users](const auto& pair) {
    return std::find(users.begin(), users.end(), pair.first) != users.end() || user_is(pair.second, users);
  });
}

}  // namespace

Task<ParticipantPatch> apply_participant_change(std::shared_ptr<GroupSnapshotStore> snapshots,
                                                const GroupRoutingCache& cache, Jid group, ParticipantChange change,
                                                std::vector<ParticipantEntry> participants) {
  auto reading = cache.get(group);
  std::shared_ptr<const GroupCacheRecord> cached = co_await std::move(reading);
  if (!cached) {
    auto invalidating = invalidate_group_cache(std::move(snapshots), cache, std::move(group));
    co_await std::move(invalidating);
    co_return ParticipantPatch{};
  }
  // The cached record is shared with its readers: the change goes to a copy
  // that replaces it.
  auto patched = std::make_shared<GroupCacheRecord>(*cached);
  if (change == ParticipantChange::Add) {
    add_members(*patched, participants);
  } else {
    remove_members(*patched, participants);
  }
  std::shared_ptr<const GroupCacheRecord> after = patched;
  auto storing = store_group_metadata(std::move(snapshots), cache, std::move(group), after);
  co_await std::move(storing);
  co_return ParticipantPatch{.before = std::move(cached), .after = std::move(after)};
}

Task<void> patch_participants(std::shared_ptr<GroupSnapshotStore> snapshots, const GroupRoutingCache& cache,
                              Jid group, ParticipantChange change, std::vector<Jid> participants) {
  const bool adding = change == ParticipantChange::Add;
  const std::string shown = group_for_log(group);
  const std::size_t named = participants.size();
  std::vector<ParticipantEntry> entries;
  entries.reserve(participants.size());
  for (Jid& jid : participants) entries.push_back({std::move(jid), std::nullopt});
  auto applying = apply_participant_change(std::move(snapshots), cache, std::move(group), change, std::move(entries));
  const ParticipantPatch patch = co_await std::move(applying);
  if (!patch.after) {
    groups_log()->debug("Group cache expired for {}: invalidating persisted metadata ({})", shown,
                        adding ? "add" : "remove");
  } else {
    groups_log()->debug("Patched group cache for {}: {} {} participants", shown, adding ? "added" : "removed", named);
  }
}

}  // namespace ferrule::features::groups
