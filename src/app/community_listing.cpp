#include "src/app/community_listing.h"

#include <utility>

namespace orvo::app {

void CommunityListing::classify_group(CommunityContext& context, std::string_view group_jid, std::string name,
                                      std::optional<std::uint32_t> member_count, std::uint8_t role) {
  // 1. Role 0 is never listed, counted or remembered.
  if (role == kUnlistedRole) return;
  // 2. The first offer of a JID wins.
  if (!context.seen.emplace(group_jid).second) return;
  // 3. A locked chat never shows here.
  const CommunityChatRow* row = nullptr;
  for (const auto& candidate : context.chat_rows) {
    if (candidate.id == group_jid) {
      row = &candidate;
      break;
    }
  }
  if (row != nullptr && row->locked) return;
  // 4. Whether the account is in the group.
  bool member = false;
  if (context.links != nullptr) {
    const auto link = context.links->find(std::string(group_jid));
    member = link != context.links->end() && link->second.parent == context.community;
  }
  if (!member) member = row != nullptr && !row->left;
  // 5. Name and join state.
  JoinState state = JoinState::Member;
  if (member) {
    if (row != nullptr) name = row->name;
  } else {
    const std::string key(group_jid);
    if (context.joining != nullptr && context.joining->contains(key)) {
      state = JoinState::Joining;
    } else if (context.requested != nullptr && context.requested->contains(key)) {
      state = JoinState::Requested;
    } else {
      state = JoinState::Joinable;
    }
  }
  // 6./7. The entry and its place.
  CommunityGroupEntry entry{std::string(group_jid), std::move(name), member_count, role, state};
  if (role == kAnnouncementRole && !announcement) {
    announcement = std::move(entry);
  } else if (member) {
    in.push_back(std::move(entry));
  } else {
    joinable.push_back(std::move(entry));
  }
}

}  // namespace orvo::app
