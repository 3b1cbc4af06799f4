// public_sends.h - the public ways into the send: the plain send and the
// send with options (Client::send_message / send_message_with_options),
// the send of the client's own message actions, and pin in chat.
//
//   auto receipt = co_await send_message_with_options(client, chat, message, SendOptions{.ephemeral_expiration = 604800});
//
// Channel (newsletter) messages go out as plaintext stanzas here; every
// other message goes through send::send_message.
#ifndef FERRULE_SRC_SEND_ENTRY_PUBLIC_SENDS_H
#define FERRULE_SRC_SEND_ENTRY_PUBLIC_SENDS_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::ferroschema {
class Message;
class MessageKey;
}  // namespace ferrule::ferroschema

namespace ferrule::send {

inline constexpr const char* kExpirationNotApplicable = "Could not set contextInfo.expiration on this message type";

using PublicSendResult = std::expected<SendReceipt, ferrule::request::SendError>;

/// The checks of the extra children, the expiration written into a copy
/// of the message, the time and id, then a channel's plaintext stanza or
/// send::send_message with the derived <meta> / <biz> children first.
[[nodiscard]] ferrule::ferrobase::support::Task<PublicSendResult> send_message_with_options(
    std::shared_ptr<ferrule::client::Client> client, Jid to, SharedMessage message, SendOptions options);

/// The send of the client's message actions: a retransmission exactly when
/// `message_id` is given (no sent-message record, no waiter, no secret).
[[nodiscard]] ferrule::ferrobase::support::Task<PublicSendResult> send_with_new_id(
    std::shared_ptr<ferrule::client::Client> client, Jid to, ferrule::ferroschema::Message message,
    std::optional<std::string> message_id, std::optional<EditKind> edit);

/// Pins (or unpins) the message named by `key` in `chat` for
/// `duration_seconds`: a pin_in_chat_message sent with edit "2".
[[nodiscard]] ferrule::ferrobase::support::Task<PublicSendResult> send_pin_in_chat(
    std::shared_ptr<ferrule::client::Client> client, Jid chat, ferrule::ferroschema::MessageKey key,
    std::int32_t pin_type, std::uint32_t duration_seconds);

}  // namespace ferrule::send

#endif  // FERRULE_SRC_SEND_ENTRY_PUBLIC_SENDS_H
