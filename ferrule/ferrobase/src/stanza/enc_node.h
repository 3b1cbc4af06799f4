// enc_node.h - the reader of an <enc> child: the ciphertext of one
// encrypted payload with its type and version.
#ifndef FERRULE_FERROBASE_SRC_STANZA_ENC_NODE_H
#define FERRULE_FERROBASE_SRC_STANZA_ENC_NODE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::stanza {

/// One encrypted payload.
struct EncNode {
  /// The "type" attribute; "pkmsg" when absent.
  std::string enc_type;
  std::vector<std::uint8_t> ciphertext;
  /// The "v" attribute as an unsigned 8-bit decimal ("+" allowed); 2 when
  /// absent, empty, not a number or above 255.
  std::uint8_t version = 2;

  /// None when the node's content is not bytes.
  [[nodiscard]] static std::optional<EncNode> parse(const binary::NodeRef& node);

  friend bool operator==(const EncNode&, const EncNode&) = default;
};

/// What the message receive keeps of an incoming <enc> (pkmsg, msg, skmsg
/// or msmsg) besides its ciphertext: the version, the optional "state" and
/// "session_type" texts, and two values of the caller's own.
struct EncHeader {
  /// "v" as an 8-bit number; 2 when absent or no number.
  std::uint8_t version = 2;
  std::optional<std::string> state;
  std::optional<std::string> session_type;
  std::uint64_t caller_value = 0;
  std::uint8_t caller_flag = 0;

  friend bool operator==(const EncHeader&, const EncHeader&) = default;
};

/// The header of `node` with the caller's `value` and `flag` carried along.
[[nodiscard]] EncHeader read_enc_header(const binary::NodeRef& node, std::uint64_t value, std::uint8_t flag);

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_ENC_NODE_H
