// group_participant.h - the participant JID of a message in a chat: only a
// group chat's messages name one.
//
//   const auto sender = jid::participant_for_group_chat(chat.server(), participant_text);
#ifndef FERRULE_FERROBASE_BINARY_SRC_GROUP_PARTICIPANT_H
#define FERRULE_FERROBASE_BINARY_SRC_GROUP_PARTICIPANT_H

#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::binary::jid {

/// `participant` parsed as a JID when the chat is on the group server;
/// none for a chat on any other server, and when the text is not a JID.
[[nodiscard]] std::optional<Jid> participant_for_group_chat(JidServer chat_server, std::string_view participant);

}  // namespace ferrule::ferrobase::binary::jid

#endif  // FERRULE_FERROBASE_BINARY_SRC_GROUP_PARTICIPANT_H
