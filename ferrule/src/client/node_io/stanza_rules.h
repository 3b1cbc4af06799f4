// stanza_rules.h - the small decisions stanza intake makes about one
// received stanza: where it is processed, whether interceptors may see it,
// whether it comes from the status broadcast address, whether it needs a
// transport acknowledgement, and the offline count an <offline_preview>
// announces. Pure functions of the stanza and the inputs given.
#ifndef FERRULE_SRC_CLIENT_NODE_IO_STANZA_RULES_H
#define FERRULE_SRC_CLIENT_NODE_IO_STANZA_RULES_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::client::node_io {

using ferrule::ferrobase::binary::Node;

/// What the dispatch choice reads of the client.
struct LoopChoiceInputs {
  /// Every received stanza is also published whole.
  bool raw_stanza_listeners = false;
  /// Someone subscribes to the ack event.
  bool ack_event_wanted = false;
  /// Someone subscribes to the receipt event.
  bool receipt_event_wanted = false;
  /// Acknowledgements are sent inline.
  bool direct_acks = false;
};

/// True when the message loop processes `node` itself, in arrival order:
/// failure, ib, message, stream:error and success always; ack and receipt
/// while nothing else wants them (receipts also only with queued acks);
/// status from the status broadcast address. Everything else, unknown tags
/// included, goes to a task of its own.
[[nodiscard]] bool handle_on_loop(const Node& node, const LoopChoiceInputs& inputs);

/// True for stanzas interceptors never see: ack, failure, stream:error,
/// success, and an <iq type="get"> with a <ping> child.
[[nodiscard]] bool bypasses_interceptors(const Node& node);

/// True when the first "from" attribute is the status broadcast address.
[[nodiscard]] bool is_status_broadcast_sender(const Node& node);

/// True when stanza processing owes `node` a transport acknowledgement: it
/// has "id" and "from" and is a call, notification or receipt; a status
/// stanza from the status broadcast address; or a message from a channel or
/// from the status broadcast address (other messages are acknowledged by
/// the message pipeline once processed).
[[nodiscard]] bool needs_transport_ack(const Node& node);

/// The count of an <offline_preview>: an unsigned decimal with an optional
/// leading "+"; a missing value, any other character, a lone sign or an
/// overflow give 0.
[[nodiscard]] std::uint64_t parse_offline_count(std::optional<std::string_view> text);

}  // namespace ferrule::client::node_io

#endif  // FERRULE_SRC_CLIENT_NODE_IO_STANZA_RULES_H
