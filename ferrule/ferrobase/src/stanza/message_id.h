// message_id.h - the id of an outgoing end-to-end message: "3EB0" and 18
// upper-case hexadecimal digits of a SHA-256 over the time, the own phone
// number and 16 random bytes.
//
//   const auto id = stanza::generate_message_id(own_pn, unix_seconds);  // "3EB0C431C26A1916E8C5A2"
#ifndef FERRULE_FERROBASE_SRC_STANZA_MESSAGE_ID_H
#define FERRULE_FERROBASE_SRC_STANZA_MESSAGE_ID_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::stanza {

/// The id made from `unix_seconds` (8 bytes big-endian), the user part of
/// `own_pn` with "@" and the legacy user server's domain when the account
/// is paired, and `random`: "3EB0" and the first 9 digest bytes in upper-case
/// hexadecimal.
[[nodiscard]] std::string message_id_from(const std::optional<binary::Jid>& own_pn, std::uint64_t unix_seconds,
                                          std::span<const std::uint8_t, 16> random);

/// message_id_from with 16 bytes of the OS's cryptographically secure
/// random generator.
[[nodiscard]] std::string generate_message_id(const std::optional<binary::Jid>& own_pn, std::uint64_t unix_seconds);

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_MESSAGE_ID_H
