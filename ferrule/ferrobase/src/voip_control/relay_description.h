// relay_description.h - the relay element of a call stanza: where in the
// stanza it is, and the description of the call's media relays read from it.
//
// For now the description keeps the relay element as received, with the
// three attributes of the element itself read; the reader of its endpoints,
// tokens and keys builds on this record.
#ifndef FERRULE_FERROBASE_SRC_VOIP_CONTROL_RELAY_DESCRIPTION_H
#define FERRULE_FERROBASE_SRC_VOIP_CONTROL_RELAY_DESCRIPTION_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::voip_control {

/// The media relays of a call.
struct RelayDescription {
  /// A copy of the "relay" element as received.
  binary::Node element;
  std::optional<std::string> uuid;
  std::optional<std::uint32_t> self_pid;
  std::optional<std::uint32_t> peer_pid;

  friend bool operator==(const RelayDescription&, const RelayDescription&) = default;
};

/// The first element tagged "relay" in a depth-first walk of `root` (the
/// root first, then each child with its descendants, in document order);
/// null when there is none. Walks with an explicit stack, so a deeply nested
/// stanza costs no call depth. Borrowed from `root`.
[[nodiscard]] const binary::Node* find_relay(const binary::Node& root);

/// Reads a "relay" element. Never fails: attributes that are missing or not
/// numbers are absent.
[[nodiscard]] RelayDescription parse_relay(const binary::Node& relay);

}  // namespace ferrule::ferrobase::voip_control

#endif  // FERRULE_FERROBASE_SRC_VOIP_CONTROL_RELAY_DESCRIPTION_H
