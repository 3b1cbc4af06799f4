// retry_request.h - an incoming retry receipt turned into what answering it
// needs: which chat the message belongs to, which device asks for it, the
// chat's class, and the key under which one answer per message and device
// stays in flight. Pure: no input or output, no state.
//
//   const auto source = receipt_source(stanza);
//   auto request = parse_retry_request(source, stanza, own_pn_user, own_lid_user);
//   if (!request) return;                                  // logged why
//   auto kind = validate_retransmission(request->chat, request->requester, id, count, request->recipient);
//
// Log target ferrule::retry.
#ifndef FERRULE_SRC_RETRY_HANDLING_RETRY_REQUEST_H
#define FERRULE_SRC_RETRY_HANDLING_RETRY_REQUEST_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::retry::handling {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::Node;

/// The log target of the retry handling.
inline constexpr std::string_view kLogTarget = "ferrule::retry";
/// Retry receipts are sent for attempts 1 to 5; an incoming count above 4
/// is refused (the sixth failure of the peer gets no answer anyway).
inline constexpr std::uint8_t kRetryAttemptLimit = 5;

/// Where a retry receipt comes from, as the receipt handler reads it: the
/// receipt's `from` (the chat for a group or broadcast), the device that
/// sent it (its `participant`, else `from`) and whether the server
/// delivered it from its offline queue.
struct RetryReceiptSource {
  Jid chat;
  Jid sender;
  bool offline = false;
};

/// The source of a <receipt type="retry"> stanza; none when it has no
/// `from` that parses.
[[nodiscard]] std::optional<RetryReceiptSource> receipt_source(const Node& receipt);

/// What a retry receipt asks for.
struct RetryRequest {
  /// The receipt's `recipient`: on receipts from the account's own other
  /// devices, the addressee of the message.
  std::optional<Jid> recipient;
  /// The chat of the message (no device).
  Jid chat;
  /// The device that asks.
  Jid requester;
  /// The receipt's `from` as received.
  Jid sender;
  bool is_bot = false;
  /// The requester is device 0 of an account on the bot server.
  bool bot_primary = false;
};

/// The chat's class.
enum class RetransmitClass : std::uint8_t { Direct = 0, Group = 1, Status = 2, Broadcast = 3 };

/// "Direct", "Group", "Status" or "Broadcast".
[[nodiscard]] std::string_view to_text(RetransmitClass kind) noexcept;

/// A JID on the user, LID, hosted, hosted-LID or bot server.
[[nodiscard]] bool is_user_jid(const Jid& jid) noexcept;
/// The broadcast address of status updates.
[[nodiscard]] bool is_status_broadcast(const Jid& jid) noexcept;

/// The request of a retry receipt, or none when it is to be ignored (an
/// own-device receipt without `recipient`; a bot naming a chat other than
/// its own as `recipient`), logged at warn level. The own user parts are
/// compared byte for byte; an absent one never matches.
[[nodiscard]] std::optional<RetryRequest> parse_retry_request(const RetryReceiptSource& source, const Node& receipt,
                                                              std::optional<std::string_view> own_pn_user,
                                                              std::optional<std::string_view> own_lid_user);

/// The class of the chat, or the text of the first check that fails.
[[nodiscard]] std::expected<RetransmitClass, std::string> validate_retransmission(
    const Jid& chat, const Jid& requester, std::string_view message_id, std::uint8_t count,
    const std::optional<Jid>& recipient);

/// "{chat}:{message id}:{requester}".
[[nodiscard]] std::string in_flight_key(const Jid& chat, std::string_view message_id, const Jid& requester);

/// The receipt's attempt count: the `count` attribute of its <retry> child
/// read as an unsigned decimal number (one leading "+" allowed); absent,
/// not a number or above 255 counts as 1.
[[nodiscard]] std::uint8_t retry_count_of(const Node& retry);

/// The registration id a receipt carries: its first <registration> child
/// holding 1 to 4 bytes, big-endian (shorter forms are the low-order
/// bytes). None otherwise.
[[nodiscard]] std::optional<std::uint32_t> registration_id_of(const Node& receipt);

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_RETRY_REQUEST_H
