// incoming_receipt.h - what one received <receipt> stanza says, as the
// Receipt events the client publishes for it (or, for a retry receipt, the
// receipt the retry handling answers).
//
//   const auto read = read_incoming_receipt(*stanza, {.is_own = is_own, .clock = clock,
//                                                     .receipts_wanted = bus->wants(kReceiptBit)});
//   if (read.disposition == ReceiptDisposition::Publish) for (auto& r : read.receipts) bus->dispatch(r);
//
// Reading never fails: an unknown type is kept as Other, a bad "t" becomes
// the clock's time, a missing "from" the empty JID; only a receipt without
// "id" is refused ("Receipt stanza missing required 'id' attribute",
// warn). Logs under ferrule::receipt, people and devices redacted.
#ifndef FERRULE_SRC_RECEIPTS_INCOMING_INCOMING_RECEIPT_H
#define FERRULE_SRC_RECEIPTS_INCOMING_INCOMING_RECEIPT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/receipt_vocabulary.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/events/content_events.h"

namespace ferrule::receipts::incoming {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::stanza::ReceiptType;
using ferrule::ferrobase::stanza::ReceiptTypeName;

/// The receipt's type from its "type" attribute: absent or empty is
/// Delivered; the texts compare byte for byte, so "Read" is Other("Read").
[[nodiscard]] ReceiptType parse_receipt_type(std::optional<std::string_view> text);

/// The debug form of a type: its variant name ("Delivered", "PeerMsg",
/// "HistorySync", ...), Other as Other("<text>").
[[nodiscard]] std::string receipt_type_debug(const ReceiptType& type);

/// What reading a receipt needs of the client.
struct ReceiptReadContext {
  /// Whether a JID is one of the account's own devices (any device number).
  std::function<bool(const Jid&)> is_own;
  /// The wall clock for receipts without a usable "t".
  const ferrule::ferrobase::support::Clock* clock = nullptr;
  /// Whether anyone subscribed to Receipt events; when not, only retry
  /// receipts are read further.
  bool receipts_wanted = true;
};

enum class ReceiptDisposition : std::uint8_t {
  /// No "id": refused with its warning.
  MissingId,
  /// Nobody wants receipt events: dropped without a word.
  Unwanted,
  /// Publish `receipts` in order.
  Publish,
  /// A retry receipt: hand the stanza to the retry handling; `receipts`
  /// holds the receipt read from it, which is not published.
  Retry,
};

struct IncomingReceipt {
  ReceiptDisposition disposition = ReceiptDisposition::MissingId;
  std::vector<ferrule::events::Receipt> receipts;
};

/// Reads one <receipt>:
/// - type (absent: Delivered); a Delivered receipt with an <error
///   reason="lid" type="feature-incapable"> becomes Sent;
/// - the sender is "participant" when "from" is a group and names one,
///   else "from";
/// - a <participants> child makes it an aggregated receipt: one receipt
///   per <user> (with a usable "jid"; published whatever the type), each for the single id
///   "message_id", else "key", else the receipt's "id", with the user's
///   own type (through the feature-incapable rule) and "t" when it has
///   them, chat "from", never from the own account;
/// - otherwise the ids are those of the first <list> with children
///   ("server_id" for the type text "view", which then leaves out the
///   receipt's own id), then the receipt's "id";
/// - a read or played receipt whose sender is an own device is about a
///   chat of this account: in a group it becomes ReadSelf / PlayedSelf
///   with chat "from"; elsewhere the "recipient" names the peer chat
///   (chat = that JID without device and agent), unless it is missing or
///   names a group, a channel or the status broadcast, when it is left
///   as it came (warned);
/// - EncRekeyRetry logs its <enc_rekey> child at debug.
[[nodiscard]] IncomingReceipt read_incoming_receipt(const Node& stanza, const ReceiptReadContext& context);

}  // namespace ferrule::receipts::incoming

#endif  // FERRULE_SRC_RECEIPTS_INCOMING_INCOMING_RECEIPT_H
