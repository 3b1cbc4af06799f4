// ack_builder.h - the transport <ack> that answers a received stanza,
// encoded straight into the frame's bytes.
//
//   auto bytes = build_ack(stanza, own_pn, /*sender_participant=*/true);
//   if (bytes) co_await client->send_frame(std::move(*bytes));
//
// The ack echoes the stanza's identity: "class" its tag, its "id", "to" its
// sender; "from" the account's own phone-number JID for a message or status
// stanza; its "participant" (left out of a receipt's ack when it names the
// sender itself and the caller asks for that), "recipient" and "type" (not
// for an "encrypt" notification). JID values stay JIDs.
#ifndef FERRULE_SRC_CLIENT_ACK_BUILDER_H
#define FERRULE_SRC_CLIENT_ACK_BUILDER_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::client {

/// Why no ack could be built.
class AckBuildError {
 public:
  enum class Kind : std::uint8_t { MissingAttribute, MissingOwnJid, Encode };

  [[nodiscard]] static AckBuildError missing_attribute(std::string name) {
    return AckBuildError(Kind::MissingAttribute, std::move(name));
  }
  [[nodiscard]] static AckBuildError missing_own_jid() { return AckBuildError(Kind::MissingOwnJid, {}); }
  [[nodiscard]] static AckBuildError encode(std::string text) { return AckBuildError(Kind::Encode, std::move(text)); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// "stanza has no '{name}' attribute", "own phone-number JID is not known
  /// yet", "encoding failed: {}".
  [[nodiscard]] std::string message() const;

 private:
  AckBuildError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

/// The encoded ack answering `stanza` (flag byte 0, then the node). Fails
/// when "id" or "from" is absent or empty (naming it), when a message or
/// status stanza meets no `own_pn`, or when the encoding fails.
[[nodiscard]] std::expected<ferrule::ferrobase::binary::SharedBytes, AckBuildError> build_ack(
    const ferrule::ferrobase::binary::Node& stanza, const std::optional<ferrule::ferrobase::binary::Jid>& own_pn,
    bool sender_participant);

/// The ack as a node (what build_ack encodes).
[[nodiscard]] std::expected<ferrule::ferrobase::binary::Node, AckBuildError> build_ack_node(
    const ferrule::ferrobase::binary::Node& stanza, const std::optional<ferrule::ferrobase::binary::Jid>& own_pn,
    bool sender_participant);

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_ACK_BUILDER_H
