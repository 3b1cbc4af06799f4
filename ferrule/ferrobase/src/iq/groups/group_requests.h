// group_requests.h - the request records that group and community tasks
// fill and the group IQ builders turn into stanzas: participant changes,
// on/off settings, disappearing-message timers and community links. (The
// acceptance of an invitation that arrived as a message is
// GroupInviteAccept in invite_requests.h.)
//
//   const auto request = GroupParticipantsRequest::from_jids(group, members);
//
// Every record owns copies of what it was built from.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_REQUESTS_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_REQUESTS_H

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/iq/groups/admin_requests.h"

namespace ferrule::ferrobase::iq::groups {

/// One participant of a participant change: its JID and, for an add, its
/// phone number and privacy token.
using ParticipantSpec = ParticipantToAdd;

/// A participant change ("add", "remove", "promote", "demote") of `group`.
struct GroupParticipantsRequest {
  std::vector<ParticipantSpec> participants;
  Jid group;

  GroupParticipantsRequest(const Jid& group_jid, std::vector<ParticipantSpec> list)
      : participants(std::move(list)), group(group_jid) {}
  /// One ParticipantSpec per JID, in order, without phone number or token.
  [[nodiscard]] static GroupParticipantsRequest from_jids(const Jid& group, std::span<const Jid> jids);
};

/// An on/off setting of `group` (locked, announcement, invite-code reset).
struct GroupFlagRequest {
  Jid group;
  std::uint32_t flag = 0;

  GroupFlagRequest(const Jid& group_jid, std::uint32_t value) : group(group_jid), flag(value) {}
  [[nodiscard]] static GroupFlagRequest on(const Jid& group) { return GroupFlagRequest(group, 1); }
  [[nodiscard]] static GroupFlagRequest off(const Jid& group) { return GroupFlagRequest(group, 0); }
  [[nodiscard]] bool is_on() const noexcept { return flag != 0; }

  friend bool operator==(const GroupFlagRequest&, const GroupFlagRequest&) = default;
};

/// The disappearing-message timer of `group`, in seconds; 0 turns it off.
struct GroupExpirationRequest {
  Jid group;
  std::uint32_t expiration = 0;

  GroupExpirationRequest(const Jid& group_jid, std::uint32_t seconds) : group(group_jid), expiration(seconds) {}
  [[nodiscard]] static GroupExpirationRequest off(const Jid& group) { return GroupExpirationRequest(group, 0); }

  friend bool operator==(const GroupExpirationRequest&, const GroupExpirationRequest&) = default;
};

/// Groups to link to the community `parent`, each with its flag byte.
struct LinkGroupsRequest {
  std::vector<std::pair<Jid, std::uint8_t>> groups;
  Jid parent;

  LinkGroupsRequest(const Jid& parent_jid, std::span<const std::pair<Jid, std::uint8_t>> items)
      : groups(items.begin(), items.end()), parent(parent_jid) {}

  friend bool operator==(const LinkGroupsRequest&, const LinkGroupsRequest&) = default;
};

/// A community and one of its groups, in the order the caller gives them.
struct CommunityGroupRequest {
  Jid first;
  Jid second;

  CommunityGroupRequest(const Jid& first_jid, const Jid& second_jid) : first(first_jid), second(second_jid) {}

  friend bool operator==(const CommunityGroupRequest&, const CommunityGroupRequest&) = default;
};

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_REQUESTS_H
