// call_handler_steps.h - the steps of handling one parsed call stanza that
// go through the call-control registry, in the order the call handler takes
// them:
//
//   1. hold_call_for_action: the group actions (terminate, group_update,
//      enc_rekey, waiting_room_update, user_action, screen_share) wait for
//      their call's per-call lock and keep its control token until handled;
//   2. accept_terminate: a group call's terminate only from the creator;
//   3. authorise_hand_state / authorise_screen_share: only a connected
//      participant, and a screen-share start only in a video call;
//   4. record_peer_capability: a preaccept's or accept's capability flag;
//   5. register_group_offer: the control of an incoming group-call offer.
//
// Rejections are logged under "ferrule::handlers::call" at warn with the
// call id, and the action is dropped.
#ifndef FERRULE_SRC_HANDLERS_CALL_CALL_HANDLER_STEPS_H
#define FERRULE_SRC_HANDLERS_CALL_CALL_HANDLER_STEPS_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_hold.h"
#include "ferrule/src/handlers/call/group_call_checks.h"

namespace ferrule::ferrobase::support {
class AsyncMutex;
}  // namespace ferrule::ferrobase::support

namespace ferrule::handlers::call {

/// A held per-call lock with the control token taken with it. Keeps the
/// lock alive while it holds it; released when destroyed.
struct CallActionHold {
  ControlToken token = 0;
  std::shared_ptr<ferrobase::support::AsyncMutex> lock;
  ferrobase::support::AsyncHold hold;  ///< declared after `lock`: released first
};

/// Whether an action of this kind is handled under its call's per-call lock.
[[nodiscard]] bool holds_call_lock(ferrobase::stanza::CallActionTag kind) noexcept;

/// Step 1: for a kind that holds the call lock and a call with a control,
/// waits for the per-call lock and returns it with the token; none for other
/// kinds and unknown calls. The registry's own mutex is not held while
/// waiting.
[[nodiscard]] ferrobase::support::Task<std::optional<CallActionHold>> hold_call_for_action(
    RegistryHandle registry, ferrobase::voip_control::CallStanza stanza);

/// Step 2: false (logged) for a terminate of a group call's control whose
/// sender is not a device of the creator; true otherwise.
[[nodiscard]] bool accept_terminate(RegistryHandle registry, std::optional<ControlToken> token,
                                    const ferrobase::voip_control::CallStanza& stanza);

/// Step 3 for a raised or lowered hand: the connected participant that sent
/// it, or none (logged).
[[nodiscard]] std::optional<ferrobase::binary::Jid> authorise_hand_state(
    RegistryHandle registry, std::optional<ControlToken> token, const ferrobase::voip_control::CallStanza& stanza);

/// Step 3 for a screen-share state: the connected participant that sent it,
/// or none (logged); a start (`is_start`) also needs the call's media to be
/// video.
[[nodiscard]] std::optional<ferrobase::binary::Jid> authorise_screen_share(
    RegistryHandle registry, std::optional<ControlToken> token, const ferrobase::voip_control::CallStanza& stanza,
    bool is_start);

/// Step 4: for a preaccept or accept of a call with a control, reads the
/// flag of the action element's capability child in `call_node` (the
/// stanza as received) and records it for the sender device. Returns the
/// flag; Absent for other actions and unknown calls.
ferrobase::voip_control::CapabilityFlag record_peer_capability(RegistryHandle registry,
                                                               const ferrobase::voip_control::CallStanza& stanza,
                                                               const ferrobase::binary::Node& call_node);

/// Step 5: registers the control of an incoming offer that carries group
/// information: from the offer's call id, sender and creator, with the
/// group information and the sender device with `value` when `present`.
/// A full registry is logged and returned.
[[nodiscard]] std::expected<ControlToken, ferrobase::voip_control::RegistryFull> register_group_offer(
    RegistryHandle registry, const ferrobase::voip_control::CallStanza& stanza,
    ferrobase::voip_control::GroupCallInfo group_info, std::uint8_t present, std::uint8_t value);

}  // namespace ferrule::handlers::call

#endif  // FERRULE_SRC_HANDLERS_CALL_CALL_HANDLER_STEPS_H
