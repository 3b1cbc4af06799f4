#include "ferrule/src/handlers/call/group_call_checks.h"

#include <utility>

namespace ferrule::handlers::call {

using ferrobase::binary::Jid;
using ferrobase::voip_control::CallAction;
using ferrobase::voip_control::CallStanza;
using ferrobase::voip_control::PeerWithValue;

std::optional<PeerWithValue> peer_with_value(std::uint8_t present, std::uint8_t value, const CallStanza& stanza) {
  if (present == 0) return std::nullopt;
  return PeerWithValue{stanza.sender_device(), value};
}

bool is_group_control(RegistryHandle registry, std::optional<ControlToken> token, const CallAction& action) {
  if (!token || !registry) return false;
  return registry->is_group_control(action.call_id, *token);
}

bool sender_is_creator(RegistryHandle registry, std::optional<ControlToken> token, const CallAction& action,
                       const CallStanza& stanza) {
  if (!token || !registry) return false;
  const Jid sender = stanza.sender_device();
  return registry->sender_is_creator(action.call_id, *token, action.creator, sender);
}

std::optional<Jid> authorise_participant(RegistryHandle registry, std::optional<ControlToken> token,
                                         std::string_view call_id, const Jid& creator, const Jid& sender) {
  if (!token || !registry) return std::nullopt;
  return registry->connected_participant(call_id, *token, creator, sender);
}

DeviceLookup connected_device(RegistryHandle registry, bool run, std::string_view call_id,
                              std::optional<ControlToken> token, const CallAction& action, const Jid& jid) {
  if (!run) return DeviceLookup{};
  if (!token || !registry) return DeviceLookup{DeviceLookup::Outcome::NotFound, std::nullopt};
  auto device = registry->connected_device(call_id, *token, action.creator, jid);
  if (!device) return DeviceLookup{DeviceLookup::Outcome::NotFound, std::nullopt};
  return DeviceLookup{DeviceLookup::Outcome::Found, std::move(device)};
}

}  // namespace ferrule::handlers::call
