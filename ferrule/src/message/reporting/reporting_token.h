// reporting_token.h - the reporting token of an outgoing message: a 16-byte
// MAC over a fixed selection of the message's fields (field_selection.h),
// keyed by HKDF-SHA256(secret, no salt, id | first JID | second JID |
// "Report Token", 32).
//
//   if (auto token = reporting::for_message(message, id, to, to, existing_secret)) {
//     children.push_back(reporting::build_node(*token));   // <reporting><reporting_token
//     v="2">..</reporting_token></reporting>
//     ... keep token->secret with the sent message ...
//   }
//
// No token for reactions, poll votes, keep-in-chat messages and encrypted
// reactions, nor when the selection is empty or the encoding malformed. For
// a group message both JIDs are the group's.
#ifndef FERRULE_SRC_MESSAGE_REPORTING_REPORTING_TOKEN_H
#define FERRULE_SRC_MESSAGE_REPORTING_REPORTING_TOKEN_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message::reporting {

/// The derivation label, byte for byte.
inline constexpr std::string_view kReportTokenLabel = "Report Token";
/// The version the token node announces.
inline constexpr std::uint32_t kReportingTokenVersion = 2;

struct ReportingToken {
  std::array<std::uint8_t, 32> secret{};  ///< the message secret that keyed the token
  std::array<std::uint8_t, 16> token{};
  std::uint32_t version = kReportingTokenVersion;
};

/// Whether `message` is of a kind that never carries a token (reaction, poll
/// vote, keep-in-chat, encrypted reaction).
[[nodiscard]] bool excluded_from_token(const ferroschema::Message& message);

/// The token of `message`, whose encoding is `encoded`. `existing_secret` is
/// the secret the message already carries: used when it is 32 bytes long,
/// replaced by a fresh one (with a warning) otherwise; none draws a fresh one.
[[nodiscard]] std::optional<ReportingToken> generate(
    const ferroschema::Message& message, std::span<const std::uint8_t> encoded, std::string_view message_id,
    const ferrobase::binary::Jid& first, const ferrobase::binary::Jid& second,
    std::optional<std::span<const std::uint8_t>> existing_secret);

/// generate() over the message's own encoding.
[[nodiscard]] std::optional<ReportingToken> for_message(
    const ferroschema::Message& message, std::string_view message_id, const ferrobase::binary::Jid& first,
    const ferrobase::binary::Jid& second, std::optional<std::span<const std::uint8_t>> existing_secret);

/// <reporting><reporting_token v="2">16 bytes</reporting_token></reporting>.
[[nodiscard]] ferrobase::binary::Node build_node(const ReportingToken& token);

}  // namespace ferrule::message::reporting

#endif  // FERRULE_SRC_MESSAGE_REPORTING_REPORTING_TOKEN_H
