// group_jid.h - the JID of a group named by an "id" attribute.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_JID_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_JID_H

#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/iq/groups/group_stanza_error.h"

namespace ferrule::ferrobase::iq::groups {

/// A text with "@" parsed as a full JID (its parse error as a Jid failure);
/// any other text the user part of a JID on the group server (device 0,
/// agent 0).
[[nodiscard]] GroupResult<binary::Jid> group_jid_from_id(std::string_view id);

/// The group server itself (empty user): the address of requests that name
/// no one group.
[[nodiscard]] binary::Jid group_server_jid();

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_JID_H
