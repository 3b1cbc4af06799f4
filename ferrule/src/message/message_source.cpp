#include "ferrule/src/message/message_source.h"

#include "ferrule/src/message/bot_jid.h"

namespace ferrule::message {

using ferrobase::binary::Jid;
using ferrobase::binary::JidServer;

bool is_status_broadcast(const Jid& jid) noexcept {
  return jid.server == JidServer::Broadcast && jid.user.view() == "status";
}

bool MessageSource::is_bot_message_in_non_bot_chat() const noexcept {
  return !is_bot_jid(chat) && is_bot_jid(sender);
}

}  // namespace ferrule::message
