#include "ferrule/src/handlers/call/call_handler_steps.h"

#include <spdlog/logger.h>

#include <cassert>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/src/voip_control/call_action.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::handlers::call {
namespace {

using ferrobase::binary::Jid;
using ferrobase::binary::Node;
using ferrobase::stanza::CallActionTag;
using ferrobase::voip_control::CallStanza;
using ferrobase::voip_control::CapabilityFlag;
namespace control = ferrobase::voip_control;

constexpr std::string_view kLogTarget = "ferrule::handlers::call";

void warn(std::string_view what, const std::string& call_id) {
  ferrobase::support::logger_for(kLogTarget)->warn("call: rejected {} {}", what, call_id);
}

}  // namespace

bool holds_call_lock(CallActionTag kind) noexcept {
  switch (kind) {
    case CallActionTag::Terminate:
    case CallActionTag::GroupUpdate:
    case CallActionTag::EncRekey:
    case CallActionTag::WaitingRoomUpdate:
    case CallActionTag::UserAction:
    case CallActionTag::ScreenShare:
      return true;
    default:
      return false;
  }
}

ferrobase::support::Task<std::optional<CallActionHold>> hold_call_for_action(RegistryHandle registry,
                                                                             CallStanza stanza) {
  if (!registry || !holds_call_lock(stanza.action.kind)) co_return std::nullopt;
  // lock_call releases the registry's mutex before returning; only the
  // per-call lock is awaited.
  auto call_lock = registry->lock_call(stanza.action.call_id);
  registry.reset();
  if (!call_lock) co_return std::nullopt;
  CallActionHold held;
  held.token = call_lock->token;
  held.lock = std::move(call_lock->lock);
  auto hold = co_await held.lock->lock();
  held.hold = std::move(hold);
  co_return std::optional<CallActionHold>(std::move(held));
}

bool accept_terminate(RegistryHandle registry, std::optional<ControlToken> token, const CallStanza& stanza) {
  if (stanza.action.kind != CallActionTag::Terminate) return true;
  if (!is_group_control(registry, token, stanza.action)) return true;
  if (sender_is_creator(registry, token, stanza.action, stanza)) return true;
  warn("group terminate from non-creator sender for", stanza.action.call_id);
  return false;
}

std::optional<Jid> authorise_hand_state(RegistryHandle registry, std::optional<ControlToken> token,
                                        const CallStanza& stanza) {
  auto participant = authorise_participant(std::move(registry), token, stanza.action.call_id,
                                           stanza.action.creator, stanza.sender_device());
  if (!participant) warn("hand state from unauthorized sender for", stanza.action.call_id);
  return participant;
}

std::optional<Jid> authorise_screen_share(RegistryHandle registry, std::optional<ControlToken> token,
                                          const CallStanza& stanza, bool is_start) {
  auto participant =
      authorise_participant(registry, token, stanza.action.call_id, stanza.action.creator, stanza.sender_device());
  if (!participant) {
    warn("screen-share state from unauthorized sender for", stanza.action.call_id);
    return std::nullopt;
  }
  if (!is_start) return participant;
  auto snapshot = (registry && token) ? registry->call_snapshot(stanza.action.call_id, *token) : std::nullopt;
  if (control::call::media_is_video(std::move(snapshot)) != control::call::MediaKind::Video) {
    warn("screen-share start for audio-only group", stanza.action.call_id);
    return std::nullopt;
  }
  return participant;
}

CapabilityFlag record_peer_capability(RegistryHandle registry, const CallStanza& stanza, const Node& call_node) {
  const auto kind = stanza.action.kind;
  if (!registry || (kind != CallActionTag::PreAccept && kind != CallActionTag::Accept)) {
    return CapabilityFlag::Absent;
  }
  const auto call_lock = registry->lock_call(stanza.action.call_id);
  if (!call_lock) return CapabilityFlag::Absent;
  const Node* action = control::call::first_action_child(call_node.children());
  const Node* capability = action != nullptr ? child_by_tag(*action, "capability") : nullptr;
  const CapabilityFlag flag = control::call::capability_flag(capability);
  registry->set_peer_capability(stanza.action.call_id, call_lock->token, stanza.sender_device(), flag);
  return flag;
}

std::expected<ControlToken, control::RegistryFull> register_group_offer(RegistryHandle registry,
                                                                        const CallStanza& stanza,
                                                                        control::GroupCallInfo group_info,
                                                                        std::uint8_t present, std::uint8_t value) {
  assert(registry && "the client always has a call-control registry");
  auto request = control::ControlRequest::make(stanza.action.call_id, stanza.from, stanza.action.creator);
  request.group_info = std::move(group_info);
  request.peer = peer_with_value(present, value, stanza);
  auto token = registry->register_control(std::move(request));
  if (!token) {
    ferrobase::support::logger_for(kLogTarget)
        ->warn("call: group offer {} not registered: {}", stanza.action.call_id, token.error().message());
  }
  return token;
}

}  // namespace ferrule::handlers::call
