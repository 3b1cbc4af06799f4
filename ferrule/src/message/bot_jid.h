// bot_jid.h - whether an address belongs to one of the service's bots.
//
// Bots live on their own server, and a few older ones on the user server
// under two reserved number ranges.
#ifndef FERRULE_SRC_MESSAGE_BOT_JID_H
#define FERRULE_SRC_MESSAGE_BOT_JID_H

#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::message {

/// True for a JID on the bot server, and for a device-0 JID on the user
/// server whose user begins with "1313555" or "131655500". A user-server JID
/// with another device number is never a bot.
[[nodiscard]] bool is_bot_jid(const ferrobase::binary::Jid& jid) noexcept;

/// is_bot_jid of the parsed text; false for a text that is not a JID.
[[nodiscard]] bool is_bot_jid_text(std::string_view text);

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_BOT_JID_H
