// group_info.cpp - the group's LID and phone-number table and its index.
#include "ferrule/ferrobase/src/client/context/group_info.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <utility>

namespace ferrule::ferrobase::client::context {
namespace {

/// Tables are addressed by 32-bit positions; more entries than that cannot
/// be indexed (far beyond any group's size).
constexpr std::size_t kMaxTableEntries = 0xFFFFFFFFu;
/// Room reserved for a table built from a map, at least.
constexpr std::size_t kMinTableReserve = 4;

std::string_view pn_user_of(const LidToPnEntry& entry) noexcept { return entry.pn.user.view(); }
std::string_view lid_of(const LidToPnEntry& entry) noexcept { return entry.lid_user; }

bool contains(std::span<const std::string> users, std::string_view user) {
  return std::ranges::find(users, user) != users.end();
}

}  // namespace

// [SECTION] ordering and index

std::vector<std::uint32_t> sort_permutation(std::span<const LidToPnEntry> entries, bool by_pn) {
  assert(entries.size() <= kMaxTableEntries && "a table holds fewer than 2^32 entries");
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  if (order.size() < 2) return order;
  // std::string_view compares bytes as unsigned, the shorter first on a
  // common prefix: the ordering every table operation uses.
  const auto less = [&](std::uint32_t a, std::uint32_t b) {
    if (by_pn) {
      const auto pa = pn_user_of(entries[a]);
      const auto pb = pn_user_of(entries[b]);
      if (pa != pb) return pa < pb;
    }
    return lid_of(entries[a]) < lid_of(entries[b]);
  };
  std::ranges::stable_sort(order, less);
  return order;
}

std::vector<LidToPnEntry> sort_entries(std::vector<LidToPnEntry> entries) {
  const auto order = sort_permutation(entries, /*by_pn=*/false);
  std::vector<LidToPnEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto at : order) sorted.push_back(std::move(entries[at]));
  return sorted;
}

std::vector<std::uint32_t> build_key_index(std::span<const LidToPnEntry> entries) {
  const auto order = sort_permutation(entries, /*by_pn=*/true);
  std::vector<std::uint32_t> index;
  index.reserve(order.size());
  for (const auto at : order) {
    // Within one phone-number user the order runs by LID user, so keeping
    // the last one keeps the greatest LID user.
    if (!index.empty() && pn_user_of(entries[index.back()]) == pn_user_of(entries[at])) {
      index.back() = at;
      continue;
    }
    index.push_back(at);
  }
  index.shrink_to_fit();
  return index;
}

std::vector<LidToPnEntry> build_table(LidToPnMap map) {
  std::vector<LidToPnEntry> entries;
  entries.reserve(std::max(map.size(), kMinTableReserve));
  for (auto& [lid, pn] : map) entries.push_back(LidToPnEntry{lid, std::move(pn)});
  return sort_entries(std::move(entries));
}

void rebuild_index(GroupInfo& group, std::vector<LidToPnEntry> entries) {
  group.lid_to_pn_map = sort_entries(std::move(entries));
  group.pn_index = build_key_index(group.lid_to_pn_map);
}

// [SECTION] construction

GroupInfo GroupInfo::create(std::vector<Jid> participants, std::uint8_t addressing_mode, LidToPnMap map) {
  GroupInfo group;
  group.participants = std::move(participants);
  group.addressing_mode = addressing_mode;
  group.set_lid_to_pn_map(std::move(map));
  return group;
}

void GroupInfo::set_lid_to_pn_map(LidToPnMap map) {
  lid_to_pn_map = build_table(std::move(map));
  pn_index = build_key_index(lid_to_pn_map);
}

// [SECTION] lookups

SortedSearch find_by_index(const GroupInfo& group, std::string_view pn_user) noexcept {
  const auto& table = group.lid_to_pn_map;
  const auto at = std::ranges::lower_bound(group.pn_index, pn_user, std::less<>{}, [&](std::uint32_t position) {
    assert(position < table.size() && "the index points into the table");
    return pn_user_of(table[position]);
  });
  if (at == group.pn_index.end() || pn_user_of(table[*at]) != pn_user) return {false, 0};
  return {true, *at};
}

std::optional<std::string> ValuesForKeys::next() {
  while (position_ < keys_.size()) {
    const auto found = find_by_index(*group_, keys_[position_++]);
    if (found.found) return group_->lid_to_pn_map[found.index].lid_user;
  }
  return std::nullopt;
}

const Jid* lookup(const GroupInfo& group, std::string_view lid_user) noexcept {
  const auto found = find_sorted(group.lid_to_pn_map, lid_user);
  return found.found ? &group.lid_to_pn_map[found.index].pn : nullptr;
}

Jid resolve_lid(const GroupInfo& group, Jid jid) {
  if (jid.server != binary::JidServer::Pn) return jid;
  const auto found = find_by_index(group, jid.user.view());
  if (!found.found) return jid;
  return Jid{binary::CompactText(group.lid_to_pn_map[found.index].lid_user), binary::JidServer::Lid, 0, jid.device,
             0};
}

// [SECTION] changes

void merge_lid_to_pn(GroupInfo& group, std::vector<LidToPnEntry> new_entries) {
  if (!group.is_lid_addressed()) return;
  // Existing mappings are never overwritten.
  std::erase_if(new_entries,
                [&](const LidToPnEntry& entry) { return find_sorted(group.lid_to_pn_map, entry.lid_user).found; });
  if (new_entries.empty()) return;
  new_entries.reserve(new_entries.size() + group.lid_to_pn_map.size());
  for (auto& entry : group.lid_to_pn_map) new_entries.push_back(std::move(entry));
  auto merged = sort_entries(std::move(new_entries));
  // Stable order keeps the first given of equal LID users in front.
  const auto duplicates = std::ranges::unique(merged, {}, [](const LidToPnEntry& e) { return lid_of(e); });
  merged.erase(duplicates.begin(), duplicates.end());
  merged.shrink_to_fit();
  group.lid_to_pn_map = std::move(merged);
  group.pn_index = build_key_index(group.lid_to_pn_map);
}

void remove_participants(GroupInfo& group, std::span<const std::string> users) {
  std::erase_if(group.participants, [&](const Jid& member) { return contains(users, member.user.view()); });
  group.participants.shrink_to_fit();

  std::vector<std::string> counterparts;
  auto lids = values_for_keys(users, group);
  while (auto lid = lids.next()) counterparts.push_back(std::move(*lid));
  const bool names_a_lid = std::ranges::any_of(
      users, [&](const std::string& user) { return find_sorted(group.lid_to_pn_map, user).found; });
  if (counterparts.empty() && !names_a_lid) return;

  std::vector<LidToPnEntry> kept;
  kept.reserve(group.lid_to_pn_map.size());
  for (const auto& entry : group.lid_to_pn_map) {
    if (contains(users, entry.lid_user) || contains(counterparts, entry.lid_user)) continue;
    kept.push_back(entry);
  }
  rebuild_index(group, std::move(kept));
}

}  // namespace ferrule::ferrobase::client::context
