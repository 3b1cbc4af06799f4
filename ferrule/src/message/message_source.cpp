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

bool MessageSource::wants_sender_receipt() const noexcept {
  return is_from_me && peer.has_value() && !is_group && chat.server != JidServer::Group &&
         !is_status_broadcast(chat) && chat.server != JidServer::Newsletter;
}

}  // namespace ferrule::message
