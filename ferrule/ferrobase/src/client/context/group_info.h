// group_info.h - the client's in-memory record of one group's membership:
// the participants, the addressing mode, the community-announcement flag and
// a two-way table between each member's LID user and phone-number JID.
//
// The table is sorted by LID user; a compact second index (one 32-bit
// position per distinct phone-number user, sorted by that user) makes the
// other direction a binary search too:
//
//   auto group = GroupInfo::create(members, kLidAddressing, lid_to_pn);
//   const Jid* pn = lookup(group, "9001");                 // LID user -> phone number
//   const Jid addressed = resolve_lid(group, phone_jid);  // phone number -> LID JID
//
// Texts compare byte-wise over their common length, the shorter first on a
// tie. No internal locking: lookups only read; the changing operations need
// the owner's exclusive access.
#ifndef FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_GROUP_INFO_H
#define FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_GROUP_INFO_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/client/context/lid_to_pn.h"

namespace ferrule::ferrobase::client::context {

/// One entry of the table: a LID user and the same user's phone-number JID.
using LidToPnEntry = LidToPn;

/// A map from LID user to phone-number JID, as group metadata delivers it.
using LidToPnMap = std::unordered_map<std::string, Jid>;

/// The addressing-mode byte of a group that addresses members by LID; any
/// other value means phone-number addressing.
inline constexpr std::uint8_t kLidAddressing = 1;
/// The addressing-mode byte of phone-number addressing.
inline constexpr std::uint8_t kPnAddressing = 0;

struct GroupInfo {
  /// The members, in their creator's order.
  std::vector<Jid> participants;
  std::uint8_t addressing_mode = kPnAddressing;
  std::optional<bool> is_community_announce;
  /// Sorted by `lid_user`, no two entries with the same LID user.
  std::vector<LidToPnEntry> lid_to_pn_map;
  /// Positions in `lid_to_pn_map`, sorted by the entry's phone-number user,
  /// one per distinct phone-number user (the entry with the greatest LID
  /// user where several share one). Always matches the table.
  std::vector<std::uint32_t> pn_index;

  /// A group of `participants` whose table is built from `map`;
  /// `is_community_announce` absent.
  [[nodiscard]] static GroupInfo create(std::vector<Jid> participants, std::uint8_t addressing_mode, LidToPnMap map);

  /// Whether the group addresses its members by LID.
  [[nodiscard]] bool is_lid_addressed() const noexcept { return addressing_mode == kLidAddressing; }

  /// Replaces the table with one built from `map` and rebuilds the index.
  void set_lid_to_pn_map(LidToPnMap map);
};

/// The permutation that sorts `entries` stably: by LID user, or with
/// `by_pn` by phone-number user and then LID user. Equal keys keep their
/// order.
[[nodiscard]] std::vector<std::uint32_t> sort_permutation(std::span<const LidToPnEntry> entries, bool by_pn);

/// `entries` moved into LID-user order (stable).
[[nodiscard]] std::vector<LidToPnEntry> sort_entries(std::vector<LidToPnEntry> entries);

/// The phone-number index of a table sorted by LID user.
[[nodiscard]] std::vector<std::uint32_t> build_key_index(std::span<const LidToPnEntry> entries);

/// Every pair of `map` as a table sorted by LID user.
[[nodiscard]] std::vector<LidToPnEntry> build_table(LidToPnMap map);

/// Installs `entries` (sorted first) as the group's table and rebuilds the
/// index.
void rebuild_index(GroupInfo& group, std::vector<LidToPnEntry> entries);

/// Binary search of a phone-number user through the index: found, and the
/// position of the matching entry in the table.
[[nodiscard]] SortedSearch find_by_index(const GroupInfo& group, std::string_view pn_user) noexcept;

/// The LID users that the table holds for `pn_users` (phone-number users,
/// looked up through the index), one per key found, in the keys' order;
/// keys the table does not hold are passed over. Lazy: each next() makes
/// one lookup and copies one value. The group and the keys must outlive it.
class ValuesForKeys {
 public:
  ValuesForKeys(std::span<const std::string> pn_users, const GroupInfo& group) noexcept
      : keys_(pn_users), group_(&group) {}
  /// The next value, or none at the end.
  [[nodiscard]] std::optional<std::string> next();

 private:
  std::span<const std::string> keys_;
  const GroupInfo* group_;
  std::size_t position_ = 0;
};

/// ValuesForKeys over `pn_users` in `group`'s table.
[[nodiscard]] inline ValuesForKeys values_for_keys(std::span<const std::string> pn_users, const GroupInfo& group) {
  return ValuesForKeys(pn_users, group);
}

/// The phone-number JID of `lid_user`, or null. Points into the group's
/// table: valid until the table next changes.
[[nodiscard]] const Jid* lookup(const GroupInfo& group, std::string_view lid_user) noexcept;

/// A user-server JID whose user the table knows as a phone number becomes
/// the LID JID of the same member (its device kept, agent and integrator
/// 0); any other JID is returned unchanged.
[[nodiscard]] Jid resolve_lid(const GroupInfo& group, Jid jid);

/// Adds mappings to a LID-addressed group (a phone-number group ignores
/// them). A LID user already in the table keeps its phone number; among new
/// entries with the same LID user the first given wins.
void merge_lid_to_pn(GroupInfo& group, std::vector<LidToPnEntry> new_entries);

/// Removes the members whose user is one of `users` (LID or phone-number
/// users) from the participants, and their entries from the table, found
/// under either user. The table is left untouched when none of them is in
/// it.
void remove_participants(GroupInfo& group, std::span<const std::string> users);

}  // namespace ferrule::ferrobase::client::context

#endif  // FERRULE_FERROBASE_SRC_CLIENT_CONTEXT_GROUP_INFO_H
