// verified_name.h - the reader of a <verified_name> child: a business's
// verified name, serial and issuer, from the attributes and, where they are
// missing, from the certificate the child carries.
#ifndef FERRULE_FERROBASE_SRC_STANZA_VERIFIED_NAME_H
#define FERRULE_FERROBASE_SRC_STANZA_VERIFIED_NAME_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::stanza {

/// A business's verified name.
struct VerifiedName {
  std::optional<std::string> name;
  std::optional<std::string> serial;
  std::optional<std::string> issuer;
  /// The child's byte content as received.
  std::optional<std::vector<std::uint8_t>> certificate;

  /// Reads the <verified_name> node the caller found. "name" comes from the
  /// attribute or else from the text of the first <name> child; "serial" and
  /// "issuer" from their attributes. With byte content, the certificate is
  /// kept and its details fill what the attributes left absent (serial in
  /// decimal); a certificate that does not decode changes nothing. Never fails.
  [[nodiscard]] static VerifiedName from_node(const binary::NodeRef& node);

  friend bool operator==(const VerifiedName&, const VerifiedName&) = default;
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_VERIFIED_NAME_H
