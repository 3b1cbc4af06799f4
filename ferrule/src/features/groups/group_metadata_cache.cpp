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

Task<void> patch_participants(std::shared_ptr<GroupSnapshotStore> snapshots, const GroupRoutingCache& cache,
                              Jid group, ParticipantChange change, std::vector<Jid> participants) {
  const char* action = change == ParticipantChange::Add ? "add" : "remove";
  auto reading = cache.get(group);
  std::shared_ptr<const GroupCacheRecord> cached = co_await std::move(reading);
  if (!cached) {
    groups_log()->debug("Group cache expired for {}: invalidating persisted metadata ({})", group_for_log(group),
                        action);
    auto invalidating = invalidate_group_cache(std::move(snapshots), cache, std::move(group));
    co_await std::move(invalidating);
    co_return;
  }
  auto patched = std::make_shared<GroupCacheRecord>(*cached);
  std::size_t changed = 0;
  auto& list = patched->participants;
  if (change == ParticipantChange::Add) {
    for (Jid& jid : participants) {
      if (std::find(list.begin(), list.end(), jid) != list.end()) continue;
      list.push_back(std::move(jid));
      ++changed;
    }
  } else {
    const std::size_t before = list.size();
    std::erase_if(list, [&participants](const Jid& jid) {
      return std::find(participants.begin(), participants.end(), jid) != participants.end();
    });
    changed = before - list.size();
  }
  const std::string shown = group_for_log(group);
  auto storing = store_group_metadata(std::move(snapshots), cache, std::move(group), std::move(patched));
  co_await std::move(storing);
  groups_log()->debug("Patched group cache for {}: {} {} participants", shown,
                      change == ParticipantChange::Add ? "added" : "removed", changed);
}

}  // namespace ferrule::features::groups
