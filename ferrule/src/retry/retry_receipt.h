// retry_receipt.h - the receipt that asks the sender of a message this
// client could not decrypt to send it again. From the second request for a
// message on, and always towards hosted devices, it carries a full key
// bundle (identity key, one one-time pre-key, the signed pre-key and the
// account's signed device identity) so that the sender can start a new
// Signal session with this device.
//
//   auto sent = co_await retry::send_retry_receipt(client, message, 2, RetryReason::BadMac, {}, settings);
//   if (sent && sent->keys_included) ... one pre-key of the window was used ...
#ifndef FERRULE_SRC_RETRY_RETRY_RECEIPT_H
#define FERRULE_SRC_RETRY_RETRY_RECEIPT_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/src/prekeys/prekey_lock.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::retry {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// Why decryption failed, as the receipt's "error" attribute carries it.
enum class RetryReason : std::uint8_t {
  UnknownError = 0,
  NoSession = 1,
  InvalidKey = 2,
  InvalidKeyId = 3,
  InvalidMessage = 4,
  InvalidSignature = 5,
  FutureMessage = 6,
  BadMac = 7,
  InvalidSession = 8,
  InvalidMsgKey = 9,
  BadBroadcastEphemeralSetting = 10,
  UnknownCompanionNoPrekey = 11,
  AdvFailure = 12,
  StatusRevokeDelay = 13,
};

/// The reason's name ("BadMac", ...).
[[nodiscard]] std::string_view retry_reason_name(RetryReason reason) noexcept;

/// What the receipt needs of the incoming message.
struct RetryMessage {
  std::string id;
  Jid chat;
  /// The sending device.
  Jid sender;
  bool is_group = false;
  /// The message's time in seconds since 1970 (negative before).
  std::int64_t timestamp = 0;
  /// Whether the message carries a recipient-side record (a message from
  /// one of the account's own devices).
  bool has_recipient_record = false;
  std::optional<Jid> recipient;
};

/// The receipt's switches.
struct RetryOptions {
  /// Add the key bundle whatever the count.
  bool force_keys = false;
  /// Never add the <meta> child (and read no A/B property).
  bool skip_meta = false;
};

/// How a receipt ended when it did not fail.
struct RetryOutcome {
  bool sent = false;           ///< false: skipped (a bot's message outside a bot chat)
  bool keys_included = false;  ///< the receipt carried the key bundle
};

/// Whether `target` is a hosted device: device 99, or the hosted or
/// hosted-LID server.
[[nodiscard]] bool is_hosted_target(const Jid& target) noexcept;

/// Builds and sends the retry receipt number `count` (1..5) for `message`.
/// Fails with "Missing device account info for retry receipt" when a key
/// bundle is due and the device record has no signed device identity, with
/// the pre-key selection's error, or with the send's error.
[[nodiscard]] Task<std::expected<RetryOutcome, GeneralError>> send_retry_receipt(
    std::shared_ptr<ferrule::client::Client> client, RetryMessage message, std::uint8_t count, RetryReason reason,
    RetryOptions options, ferrule::prekeys::PrekeySettings settings);

}  // namespace ferrule::retry

#endif  // FERRULE_SRC_RETRY_RETRY_RECEIPT_H
