// presence_subscribe.h - the stanza that subscribes to a contact's presence,
// with the contact's trusted-contact token when one is stored.
//
//   client->send_stanza(presence::subscribe_node(contact, stored_token));
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_PRESENCE_SUBSCRIBE_H
#define FERRULE_SRC_CLIENT_ACCESSORS_PRESENCE_SUBSCRIBE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::client::accessors::presence {

/// <presence type="subscribe" to=`jid`>, holding one <tctoken> child made
/// from `token` when one is given, else no children.
[[nodiscard]] ferrule::ferrobase::binary::Node subscribe_node(const ferrule::ferrobase::binary::Jid& jid,
                                                              std::optional<std::vector<std::uint8_t>> token);

}  // namespace ferrule::client::accessors::presence

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_PRESENCE_SUBSCRIBE_H
