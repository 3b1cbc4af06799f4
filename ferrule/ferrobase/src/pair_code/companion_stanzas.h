// companion_stanzas.h - the companion's two requests of a code pairing and
// the reading of the server's answer to the first:
//
//   <iq xmlns="md" type="set" to=user server id><link_code_companion_reg
//       jid="<phone>@<user server>" stage="companion_hello" should_show_push_notification>
//     <link_code_pairing_wrapped_companion_ephemeral_pub/> (80 bytes)
//     <companion_server_auth_key_pub/> (the Noise public key, 32 bytes)
//     <companion_platform_id/> <companion_platform_display/> <link_code_pairing_nonce/> (0x00)
//
//   <iq ...><link_code_companion_reg jid stage="companion_finish">
//     <link_code_pairing_wrapped_key_bundle/> (156 bytes) <companion_identity_public/> (32 bytes)
//     <link_code_pairing_ref/> (as the server gave it)
//
// Builders cannot fail; attributes and children are in the order above.
#ifndef FERRULE_FERROBASE_SRC_PAIR_CODE_COMPANION_STANZAS_H
#define FERRULE_FERROBASE_SRC_PAIR_CODE_COMPANION_STANZAS_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::pair_code {

/// What the companion_hello carries besides its id.
struct CompanionHelloFields {
  /// The account's phone number, digits only.
  std::string phone;
  std::array<std::uint8_t, 32> server_auth_key_pub{};
  std::array<std::uint8_t, 80> wrapped_ephemeral_pub{};
  std::string platform_id;
  std::string platform_display;
  bool show_push_notification = false;
};

/// The companion_hello request under `id`.
[[nodiscard]] binary::Node companion_hello_node(const CompanionHelloFields& fields, std::string_view id);

/// The companion_finish request under `id`.
[[nodiscard]] binary::Node companion_finish_node(std::string_view phone, std::span<const std::uint8_t> wrapped_bundle,
                                                 const std::array<std::uint8_t, 32>& identity_pub,
                                                 std::span<const std::uint8_t> pairing_ref, std::string_view id);

/// The pairing reference of the server's answer to companion_hello: the
/// bytes of the first <link_code_pairing_ref> of the first
/// <link_code_companion_reg>; none when either is missing or that first
/// reference holds text or nothing.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> parse_pairing_ref(const binary::Node& response);

}  // namespace ferrule::ferrobase::pair_code

#endif  // FERRULE_FERROBASE_SRC_PAIR_CODE_COMPANION_STANZAS_H
