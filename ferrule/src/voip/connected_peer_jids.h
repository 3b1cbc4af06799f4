// connected_peer_jids.h - the devices a call's signalling goes to: every
// distinct device of the participants labelled "connected", in the order
// they are listed, without the account's own LID and phone-number devices.
// Produced one at a time, without building a list.
//
//   ConnectedPeerJids peers(info.participants, own_lid, own_pn);
//   while (auto jid = peers.next()) targets.push_back(std::move(*jid));
//
// The sequence reads the caller's participant list and own JIDs in place:
// they must outlive it and stay unchanged while it is walked.
#ifndef FERRULE_SRC_VOIP_CONNECTED_PEER_JIDS_H
#define FERRULE_SRC_VOIP_CONNECTED_PEER_JIDS_H

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/voip_control/control_registry.h"

namespace ferrule::voip {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::voip_control::CallParticipant;

/// The label of the participants whose devices take part.
inline constexpr std::string_view kConnectedLabel = "connected";

/// A device as the member filter tells devices apart: user, server, device.
using DeviceIdentity = std::tuple<std::string_view, std::uint8_t, std::uint16_t>;
[[nodiscard]] DeviceIdentity device_identity(const Jid& jid) noexcept;

/// The member filter: advances `position` to the first member from there
/// that is neither the own LID device, nor the own phone-number device (when
/// given), nor already in `yielded`; adds it to `yielded` and returns it,
/// leaving `position` after it. None at the end of the members.
[[nodiscard]] const Jid* next_new_member(std::span<const Jid>::iterator& position,
                                         std::span<const Jid>::iterator end, const Jid& own_lid,
                                         const Jid* own_pn, std::set<DeviceIdentity>& yielded);

class ConnectedPeerJids {
 public:
  /// A sequence over `groups` with no current group and nothing yielded.
  ConnectedPeerJids(std::span<const CallParticipant> groups, const Jid& own_lid,
                    const std::optional<Jid>& own_pn) noexcept;

  /// The next device (a copy), or none once the groups are exhausted (and
  /// from then on).
  [[nodiscard]] std::optional<Jid> next();

 private:
  struct Walk {
    std::span<const Jid>::iterator position;
    std::span<const Jid>::iterator end;
  };

  std::span<const CallParticipant>::iterator group_;
  std::span<const CallParticipant>::iterator groups_end_;
  std::optional<Walk> current_;
  const Jid* own_lid_;
  const Jid* own_pn_;
  std::set<DeviceIdentity> yielded_;
};

}  // namespace ferrule::voip

#endif  // FERRULE_SRC_VOIP_CONNECTED_PEER_JIDS_H
