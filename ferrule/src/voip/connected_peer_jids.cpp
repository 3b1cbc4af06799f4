#include "ferrule/src/voip/connected_peer_jids.h"

namespace ferrule::voip {

DeviceIdentity device_identity(const Jid& jid) noexcept {
  return {jid.user.view(), static_cast<std::uint8_t>(jid.server), jid.device};
}

const Jid* next_new_member(std::span<const Jid>::iterator& position, std::span<const Jid>::iterator end,
                           const Jid& own_lid, const Jid* own_pn, std::set<DeviceIdentity>& yielded) {
  const DeviceIdentity lid = device_identity(own_lid);
  while (position != end) {
    const Jid& member = *position++;
    const DeviceIdentity id = device_identity(member);
    if (id == lid || (own_pn != nullptr && id == device_identity(*own_pn))) continue;
    if (!yielded.insert(id).second) continue;
    return &member;
  }
  return nullptr;
}

ConnectedPeerJids::ConnectedPeerJids(std::span<const CallParticipant> groups, const Jid& own_lid,
                                     const std::optional<Jid>& own_pn) noexcept
    : group_(groups.begin()),
      groups_end_(groups.end()),
      own_lid_(&own_lid),
      own_pn_(own_pn ? &*own_pn : nullptr) {}

std::optional<Jid> ConnectedPeerJids::next() {
  for (;;) {
    if (current_) {
      if (const Jid* member =
              next_new_member(current_->position, current_->end, *own_lid_, own_pn_, yielded_)) {
        return *member;
      }
      current_.reset();
    }
    if (group_ == groups_end_) return std::nullopt;
    const CallParticipant& group = *group_++;
    // The label must match exactly: "Connected" or "connected " do not.
    if (group.state != kConnectedLabel || group.devices.empty()) continue;
    const std::span<const Jid> members(group.devices);
    current_ = Walk{members.begin(), members.end()};
  }
}

}  // namespace ferrule::voip
