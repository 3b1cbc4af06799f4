// group_metadata_cache.h - writing and dropping a group's metadata in both
// places the client keeps it: the group cache "group" and the persisted
// snapshot (the protocol store's group_metadata row, whose `info` bytes are
// the record's JSON form).
//
//   co_await groups::store_group_metadata(snapshots, cache, group, record);
//   co_await groups::invalidate_group_cache(snapshots, cache, group);
//   co_await groups::patch_participants(snapshots, cache, group, ParticipantChange::Remove, removed);
//
// Nothing here fails towards its caller: store and coding failures are
// logged at warning level (target ferrule::features::groups) and the next
// step runs. No lock is held across the two places.
#ifndef FERRULE_SRC_FEATURES_GROUPS_GROUP_METADATA_CACHE_H
#define FERRULE_SRC_FEATURES_GROUPS_GROUP_METADATA_CACHE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/group_routing_cache.h"

namespace ferrule::features::groups {

using ferrule::cache::GroupCacheRecord;
using ferrule::cache::GroupRoutingCache;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::store_backend::StoreTask;

/// Where the persisted snapshots live: the group_metadata rows of the
/// account, keyed by the group JID's text.
class GroupSnapshotStore {
 public:
  virtual ~GroupSnapshotStore() = default;
  [[nodiscard]] virtual StoreTask<void> put_group_metadata(std::string group_jid,
                                                           ferrule::ferrobase::store_backend::Bytes info) = 0;
  [[nodiscard]] virtual StoreTask<void> delete_group_metadata(std::string group_jid) = 0;
};

/// The protocol store's group_metadata rows as a GroupSnapshotStore.
[[nodiscard]] std::shared_ptr<GroupSnapshotStore> protocol_store_snapshots(
    std::shared_ptr<ferrule::ferrobase::store_backend::ProtocolRecordStore> store);

/// Persists the record's JSON as the group's snapshot, then puts the record
/// into the cache, whether or not the snapshot was written ("Failed to
/// serialize group metadata for {}: {}", "Failed to persist group metadata
/// for {}: {}").
[[nodiscard]] ferrule::ferrobase::support::Task<void> store_group_metadata(
    std::shared_ptr<GroupSnapshotStore> snapshots, const GroupRoutingCache& cache, Jid group,
    std::shared_ptr<const GroupCacheRecord> record);

/// Removes the group from the cache, then deletes its snapshot ("Failed to
/// invalidate persisted group metadata for {}: {}"); the next lookup asks
/// the server.
[[nodiscard]] ferrule::ferrobase::support::Task<void> invalidate_group_cache(
    std::shared_ptr<GroupSnapshotStore> snapshots, const GroupRoutingCache& cache, Jid group);

enum class ParticipantChange : std::uint8_t { Add, Remove };

/// A member named by a participant change: its JID and, when given, its
/// phone-number JID.
struct ParticipantEntry {
  Jid jid;
  std::optional<Jid> phone_number;
};

/// What apply_participant_change did.
struct ParticipantPatch {
  /// The record before the change; null when the group was not cached (its
  /// metadata was invalidated instead).
  std::shared_ptr<const GroupCacheRecord> before;
  /// The record written; null when invalidated.
  std::shared_ptr<const GroupCacheRecord> after;
};

/// A group notification's participant change on the cached record (memory
/// first, then the snapshot), members compared by their user text only
/// (another device of a listed user is that user):
///   Add: in a LID-addressed group, a member given with its phone number
///     updates the LID-to-phone-number entry of its user, or appends one;
///     a member whose user is not listed yet is appended.
///   Remove: a removed member is one person under its LID and its phone
///     number (as the change or the record's LID-to-phone-number entries
///     pair them): every participant listed under either user goes, and so
///     do the entries of those users.
/// The cached record is never changed: a patched copy replaces it in both
/// places (store_group_metadata). Without a cached record nothing is
/// created; the group's metadata is invalidated (both places), so the next
/// lookup asks the server. Logs nothing (the caller reports the outcome).
[[nodiscard]] ferrule::ferrobase::support::Task<ParticipantPatch> apply_participant_change(
    std::shared_ptr<GroupSnapshotStore> snapshots, const GroupRoutingCache& cache, Jid group,
    ParticipantChange change, std::vector<ParticipantEntry> participants);

/// apply_participant_change for members given by JID alone, logging the
/// outcome at debug level ("Group cache expired for {}: invalidating
/// persisted metadata ({add|remove})", "Patched group cache for {}: {added|
/// removed} {n} participants", n the number of members named).
[[nodiscard]] ferrule::ferrobase::support::Task<void> patch_participants(std::shared_ptr<GroupSnapshotStore> snapshots,
                                                                        const GroupRoutingCache& cache, Jid group,
                                                                        ParticipantChange change,
                                                                        std::vector<Jid> participants);

}  // namespace ferrule::features::groups

#endif  // FERRULE_SRC_FEATURES_GROUPS_GROUP_METADATA_CACHE_H
