// community_listing.h - one step of a community's page: each group the
// account knows for the community is sorted into the announcement slot,
// the groups the account is in ("Groups you're in") or the groups it can
// join ("Groups you can join", each with the join state its row shows:
// "Join", "Joining…" or "Requested").
//
//   CommunityListing listing;
//   CommunityContext context{.chat_rows = rows, .links = links, .joining = joining,
//                            .requested = requested, .community = community_jid};
//   for (const auto& group : subgroups) listing.classify_group(context, group.jid, group.name, group.members, group.role);
//   const auto count = listing.in_count();   // "{count} groups you are in"
//
// JIDs are compared as exact texts. Runs on the interface thread; takes no
// locks and changes nothing in the account's data.
#ifndef ORVO_SRC_APP_COMMUNITY_LISTING_H
#define ORVO_SRC_APP_COMMUNITY_LISTING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvo::app {

/// The role of the community's announcement group.
inline constexpr std::uint8_t kAnnouncementRole = 1;
/// A role that is never listed.
inline constexpr std::uint8_t kUnlistedRole = 0;

/// How a group's row offers it.
enum class JoinState : std::uint8_t {
  Member = 0,     ///< the account is in the group
  Joinable = 1,   ///< "Join"
  Joining = 2,    ///< "Joining…"
  Requested = 3,  ///< "Requested"
};

/// One group of the listing.
struct CommunityGroupEntry {
  std::string group_jid;
  /// The row's name; may be empty.
  std::string name;
  /// Shown as "{count} member(s)" when present.
  std::optional<std::uint32_t> member_count;
  /// As stored with the community's groups (0 to 3); 1 is the announcement group.
  std::uint8_t role = 0;
  JoinState join_state = JoinState::Member;

  friend bool operator==(const CommunityGroupEntry&, const CommunityGroupEntry&) = default;
};

/// What the step reads of a loaded chat row of the archive.
struct CommunityChatRow {
  std::string id;
  std::string name;
  bool locked = false;
  bool left = false;
};

/// A community link of the account: the parent community and the role.
struct CommunityLink {
  std::string parent;
  std::uint8_t role = 0;
};

/// What one listing borrows from the account; set up once per listing.
struct CommunityContext {
  /// The group JIDs already offered to this listing (owned copies).
  std::unordered_set<std::string> seen;
  std::span<const CommunityChatRow> chat_rows;
  const std::unordered_map<std::string, CommunityLink>* links = nullptr;
  const std::unordered_set<std::string>* joining = nullptr;
  const std::unordered_set<std::string>* requested = nullptr;
  std::string community;
};

class CommunityListing {
 public:
  std::vector<CommunityGroupEntry> in;
  std::vector<CommunityGroupEntry> joinable;
  std::optional<CommunityGroupEntry> announcement;

  /// Classifies one group (see the file comment): role 0 is left out and
  /// not remembered; a JID offered before is left out (the first offer
  /// wins); a locked chat is left out; a group linked to this community,
  /// or with a chat row that is not left, counts as one the account is in
  /// (its row's name then stands, even when empty); the first role-1 group
  /// fills the announcement slot. `name` is consumed.
  void classify_group(CommunityContext& context, std::string_view group_jid, std::string name,
                      std::optional<std::uint32_t> member_count, std::uint8_t role);

  /// The groups the account is in: the in list, plus the announcement slot
  /// when it is filled.
  [[nodiscard]] std::size_t in_count() const noexcept { return in.size() + (announcement ? 1 : 0); }
};

}  // namespace orvo::app

#endif  // ORVO_SRC_APP_COMMUNITY_LISTING_H
