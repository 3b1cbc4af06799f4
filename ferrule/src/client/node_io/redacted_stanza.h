// redacted_stanza.h - the only form in which a received or sent stanza goes
// to the log: its shape without what it says.
//
//   log->debug("{}", redacted_stanza(node));
//   // <iq id="12.3-4" type="result" from=… xmlns="w:m"><media_conn auth=… ttl=…>[2 children]</media_conn></iq>
//
// Tags, attribute names, and the values of "id", "type", "xmlns" and
// "class" are shown; every other value (JIDs, tokens, names, codes) is
// replaced by "…", and content by its size. Output is bounded: at most
// kMaxDepth levels and kMaxChildren children per level are written.
#ifndef FERRULE_SRC_CLIENT_NODE_IO_REDACTED_STANZA_H
#define FERRULE_SRC_CLIENT_NODE_IO_REDACTED_STANZA_H

#include <cstddef>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::client::node_io {

/// Levels of children written below the stanza itself.
inline constexpr std::size_t kMaxDepth = 3;
/// Children written per level; the rest are counted.
inline constexpr std::size_t kMaxChildren = 8;

/// The redacted text form of `node` (see above).
[[nodiscard]] std::string redacted_stanza(const ferrule::ferrobase::binary::Node& node);

}  // namespace ferrule::client::node_io

#endif  // FERRULE_SRC_CLIENT_NODE_IO_REDACTED_STANZA_H
