// pair_stanzas.h - the companion's answers to the server while it is being
// linked: the empty result of a server IQ, the error answer of a refused
// pair-success, and the countersigned identity of an accepted one.
//
//   <iq to=request's from id=request's id type="result"/>
//   <iq to=user server type="error" id><error code="401" text="hmac-mismatch"/></iq>
//   <iq to=user server id type="result"><pair-device-sign>
//       <device-identity key-index="1">..signed identity..</device-identity></pair-device-sign></iq>
#ifndef FERRULE_SRC_PAIR_PAIR_STANZAS_H
#define FERRULE_SRC_PAIR_PAIR_STANZAS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::pair {

using ferrule::ferrobase::binary::Node;

/// The empty result answering a server IQ: "to" and "id" copied from the
/// request's "from" and "id" (text or JID, as they are). None when the
/// request lacks either.
[[nodiscard]] std::optional<Node> iq_result_node(const Node& request);

/// The error answer under `id`: <error code=status text=text/>.
[[nodiscard]] Node error_response_node(std::string_view id, std::uint16_t status, std::string_view text);

/// The countersigned identity answering pair-success `id`.
[[nodiscard]] Node device_sign_node(std::string_view id, std::span<const std::uint8_t> signed_identity,
                                    std::uint32_t key_index);

}  // namespace ferrule::pair

#endif  // FERRULE_SRC_PAIR_PAIR_STANZAS_H
