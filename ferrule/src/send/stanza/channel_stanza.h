// channel_stanza.h - the plaintext <message> of a channel (newsletter):
// channel messages carry no <enc>; the service stores them as they are.
//
//   Node stanza = build_channel_stanza(channel, message, id, std::nullopt, std::move(extra));
//   co_await client->send_stanza(std::move(stanza));
#ifndef FERRULE_SRC_SEND_STANZA_CHANNEL_STANZA_H
#define FERRULE_SRC_SEND_STANZA_CHANNEL_STANZA_H

#include <optional>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/src/send/stanza/prepared_send.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send::stanza {

/// <message to={channel} type={named or derived type} id={id}> holding
/// <plaintext [mediatype]>{encoded message}</plaintext>, then the message's
/// <meta> when it has one, then `extra` in its order.
[[nodiscard]] Node build_channel_stanza(const Jid& channel, const ferrule::ferroschema::Message& message,
                                        std::string_view id, std::optional<MessageStanzaType> stanza_type,
                                        std::vector<Node> extra);

}  // namespace ferrule::send::stanza

#endif  // FERRULE_SRC_SEND_STANZA_CHANNEL_STANZA_H
