// group_call_checks.h - the registry checks that authorise a group-call
// action by its sender, as the call handler asks them.
//
// Each check takes a clone of the client's shared handle of the call-control
// registry (released when the check returns, on every path) and the
// control token the handler took with the call's per-call lock; without a
// token nothing passes. The sender of a stanza is its sender device: its
// "participant" JID when present, else its "from" JID.
#ifndef FERRULE_SRC_HANDLERS_CALL_GROUP_CALL_CHECKS_H
#define FERRULE_SRC_HANDLERS_CALL_GROUP_CALL_CHECKS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/voip_control/call_stanza.h"
#include "ferrule/ferrobase/src/voip_control/control_registry.h"

namespace ferrule::handlers::call {

using RegistryHandle = std::shared_ptr<ferrobase::voip_control::ControlRegistry>;
using ferrobase::voip_control::ControlToken;

/// The stanza's sender device with `value`, when `present` is not 0.
[[nodiscard]] std::optional<ferrobase::voip_control::PeerWithValue> peer_with_value(
    std::uint8_t present, std::uint8_t value, const ferrobase::voip_control::CallStanza& stanza);

/// Whether the control under the action's call id carries `token` and is a
/// group call's. False without a token.
[[nodiscard]] bool is_group_control(RegistryHandle registry, std::optional<ControlToken> token,
                                    const ferrobase::voip_control::CallAction& action);

/// Whether the stanza's sender device belongs to the call's creator (any
/// device of the creator's user), the control carrying `token` and the
/// action's creator. False without a token.
[[nodiscard]] bool sender_is_creator(RegistryHandle registry, std::optional<ControlToken> token,
                                     const ferrobase::voip_control::CallAction& action,
                                     const ferrobase::voip_control::CallStanza& stanza);

/// The bare JID of the "connected" participant that `sender` is a device
/// of (by its JID or alternate JID); none without a token or a match.
[[nodiscard]] std::optional<ferrobase::binary::Jid> authorise_participant(RegistryHandle registry,
                                                                         std::optional<ControlToken> token,
                                                                         std::string_view call_id,
                                                                         const ferrobase::binary::Jid& creator,
                                                                         const ferrobase::binary::Jid& sender);

/// The outcome of a device lookup that the handler may skip.
struct DeviceLookup {
  enum class Outcome : std::uint8_t { Skipped, NotFound, Found };
  Outcome outcome = Outcome::Skipped;
  std::optional<ferrobase::binary::Jid> device;  ///< set when Found

  friend bool operator==(const DeviceLookup&, const DeviceLookup&) = default;
};

/// Looks `jid` up among the devices of the call's "connected" participants
/// (user, server and device equal), the control carrying `token` and the
/// action's creator. With `run` false the registry is not touched: Skipped.
[[nodiscard]] DeviceLookup connected_device(RegistryHandle registry, bool run, std::string_view call_id,
                                            std::optional<ControlToken> token,
                                            const ferrobase::voip_control::CallAction& action,
                                            const ferrobase::binary::Jid& jid);

}  // namespace ferrule::handlers::call

#endif  // FERRULE_SRC_HANDLERS_CALL_GROUP_CALL_CHECKS_H
