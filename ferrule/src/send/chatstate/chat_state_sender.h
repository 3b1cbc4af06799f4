// chat_state_sender.h - telling a chat what this account is doing: typing,
// recording a voice note, or paused.
//
//   auto sent = co_await send_chat_state(client, chat, ChatStateKind::Typing);
//
// Writes <chatstate to="chat"> with one child: <composing/> (Typing),
// <composing media="audio"/> (RecordingAudio) or <paused/> (Idle), and
// nothing else. Logs at debug under ferrule::send::chatstate, the chat
// redacted.
#ifndef FERRULE_SRC_SEND_CHATSTATE_CHAT_STATE_SENDER_H
#define FERRULE_SRC_SEND_CHATSTATE_CHAT_STATE_SENDER_H

#include <expected>
#include <memory>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/stanza/chat_state_stanza.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/request/client_error.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::chatstate {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::stanza::ChatStateKind;

/// The debug name of a state: "Typing", "RecordingAudio", "Idle".
[[nodiscard]] std::string_view chat_state_name(ChatStateKind state) noexcept;

/// Sends the chat state of this account in `chat`. Fails with
/// NotLoggedIn before the account is paired or logged in, and with the
/// errors of Client::send_stanza (NotConnected without a connection).
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, ferrule::request::ClientError>> send_chat_state(
    std::shared_ptr<ferrule::client::Client> client, Jid chat, ChatStateKind state);

}  // namespace ferrule::send::chatstate

#endif  // FERRULE_SRC_SEND_CHATSTATE_CHAT_STATE_SENDER_H
