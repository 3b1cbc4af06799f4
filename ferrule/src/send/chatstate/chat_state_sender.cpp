// chat_state_sender.cpp - the outgoing <chatstate> stanza.
#include "ferrule/src/send/chatstate/chat_state_sender.h"

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/accessors/chatstate_node.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::send::chatstate {

using ferrule::request::ClientError;

std::string_view chat_state_name(ChatStateKind state) noexcept {
  switch (state) {
    case ChatStateKind::Typing:
      return "Typing";
    case ChatStateKind::RecordingAudio:
      return "RecordingAudio";
    case ChatStateKind::Idle:
      return "Idle";
  }
  return "Idle";
}

ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_chat_state(
    std::shared_ptr<ferrule::client::Client> client, Jid chat, ChatStateKind state) {
  if (!client || !client->is_logged_in()) co_return std::unexpected(ClientError::not_logged_in());
  const auto log = ferrule::ferrobase::support::logger_for("ferrule::send::chatstate");
  if (log->should_log(spdlog::level::debug)) {
    log->debug("Sending chatstate {} to {}", chat_state_name(state), ferrule::handlers::redacted_jid(chat));
  }
  auto sending = client->send_stanza(ferrule::client::accessors::chatstate::build_node(chat, state));
  co_return co_await std::move(sending);
}

}  // namespace ferrule::send::chatstate
