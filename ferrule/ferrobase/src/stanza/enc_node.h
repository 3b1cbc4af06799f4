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

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_ENC_NODE_H
