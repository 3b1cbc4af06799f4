// chatstate_node.h - the <chatstate> stanza that tells a chat what this
// account is doing: typing, recording audio, or paused.
//
//   client->send_stanza(chatstate::build_node(chat, ChatStateKind::Typing));
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_CHATSTATE_NODE_H
#define FERRULE_SRC_CLIENT_ACCESSORS_CHATSTATE_NODE_H

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/chat_state_stanza.h"

namespace ferrule::client::accessors::chatstate {

/// <chatstate to=`to`> with one child: <composing/> for Typing,
/// <composing media="audio"/> for RecordingAudio, <paused/> for Idle.
[[nodiscard]] ferrule::ferrobase::binary::Node build_node(const ferrule::ferrobase::binary::Jid& to,
                                                          ferrule::ferrobase::stanza::ChatStateKind state);

}  // namespace ferrule::client::accessors::chatstate

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_CHATSTATE_NODE_H
