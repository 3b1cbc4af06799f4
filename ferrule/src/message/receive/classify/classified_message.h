// classified_message.h - one received message stanza sorted for decryption:
// its <enc> children in three lists (pairwise, sender-key group, bot reply)
// with the shared message record, the resolved sender and the two values
// read across all children (loudness of failures, the sender's retry count).
//
//   auto classified = co_await classify_message_stanza(client, stanza);
//   if (!classified) co_return;              // dealt with during classification
//   co_await process_enc_nodes(client, std::move(*classified));
//
// The ciphertext of each entry shares the stanza's buffer: an entry keeps the
// received stanza alive and copies no bytes.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_CLASSIFY_CLASSIFIED_MESSAGE_H
#define FERRULE_SRC_MESSAGE_RECEIVE_CLASSIFY_CLASSIFIED_MESSAGE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/src/message/receive_kinds.h"

namespace ferrule::message {
struct MessageInfo;
}  // namespace ferrule::message

namespace ferrule::message::receive::classify {

/// The "type" of an <enc> child that the receive pipeline decrypts itself.
enum class EncType : std::uint8_t {
  /// A pairwise message that opens a session (carries a pre-key).
  Pkmsg = 0,
  /// A pairwise message on an established session.
  Msg = 1,
  /// A group message under the sender's sender key.
  Skmsg = 2,
  /// A bot reply, sealed with the secret of the account's own message.
  Msmsg = 3,
};

/// "pkmsg", "msg", "skmsg", "msmsg".
[[nodiscard]] std::string_view to_text(EncType type) noexcept;
/// The type of an <enc> "type" text (exact, case-sensitive); none for any
/// other text.
[[nodiscard]] std::optional<EncType> parse_enc_type(std::string_view text) noexcept;

/// Why a received <enc> child gave no plaintext: the reason byte of the
/// DecryptFailure client event.
enum class DecryptFailureReason : std::uint8_t {
  MalformedEnc = 0,
  UnknownEncType = 1,
  InvalidCiphertext = 2,
  NoSession = 3,
  NoSenderKey = 4,
  InvalidPreKey = 5,
  UntrustedIdentity = 6,
  BadMac = 7,
  InvalidMessage = 8,
  MissingSecret = 9,
  KeyAgreementFailed = 10,
  SessionError = 11,
  InternalError = 12,
  ProcessingFailed = 13,
  NotAttempted = 14,
};

/// The enumerator's name ("MalformedEnc", ...).
[[nodiscard]] std::string_view debug_name(DecryptFailureReason reason) noexcept;

/// The kind of an <unavailable> placeholder (a message the server holds no
/// ciphertext of for this device). Its names are printed in logs.
using UnavailableType = ferrule::message::StanzaSpecialKind;

/// One classified <enc> child.
struct EncNodeEntry {
  EncType enc_type = EncType::Msg;
  /// The child's byte content, sharing the received stanza's storage.
  ferrule::ferrobase::binary::SharedBytes ciphertext;
  /// The child's "state" attribute.
  std::optional<std::string> state;
  /// The child's "session_type" attribute.
  std::optional<std::string> session_type;
  /// The child's 0-based position among the message's collected <enc>
  /// nodes (direct children first, then the own <participants>/<to> ones).
  std::uint64_t position = 0;
  /// The "v" attribute as one byte; 2 when absent or unparsable.
  std::uint8_t version = 2;
};

/// A message stanza ready for the decryption passes.
struct ClassifiedMessage {
  /// pkmsg and msg children, in stanza order.
  std::vector<EncNodeEntry> session_entries;
  /// skmsg children, in stanza order.
  std::vector<EncNodeEntry> group_entries;
  /// msmsg children, in stanza order.
  std::vector<EncNodeEntry> bot_entries;
  /// The sender as decryption addresses it: a phone-number sender with a
  /// known LID becomes that LID (device kept); otherwise the record's sender.
  ferrule::ferrobase::binary::Jid sender;
  /// The parsed header, shared read-only by every later stage.
  std::shared_ptr<const ferrule::message::MessageInfo> info;
  /// The received stanza (acknowledgements and nacks are built from it).
  std::shared_ptr<const ferrule::ferrobase::binary::Node> stanza;
  /// False when any <enc> child carried decrypt-fail="hide": failures are
  /// then logged at debug instead of warn.
  bool loud = true;
  /// The largest "count" among the <enc> children, each capped at 5; 0
  /// when none carries a usable count.
  std::uint8_t sender_retry_count = 0;

  /// True when no list holds an entry (custom handlers took every child).
  [[nodiscard]] bool empty() const noexcept {
    return session_entries.empty() && group_entries.empty() && bot_entries.empty();
  }
};

}  // namespace ferrule::message::receive::classify

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_CLASSIFY_CLASSIFIED_MESSAGE_H
