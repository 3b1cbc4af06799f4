// status_audience.h - the pieces of a status post that need no client: the
// request checks, the audience and its group record, the privacy <meta>
// decision and the audience entries of the stanza.
//
//   if (auto problem = check_status_request(recipients, extra, id, message)) refuse(*problem);
//   auto audience = status_audience(recipients, lids, own_pn, own_lid);
//   add_audience_entries(stanza, audience->participants);
#ifndef FERRULE_SRC_SEND_GROUP_STATUS_AUDIENCE_H
#define FERRULE_SRC_SEND_GROUP_STATUS_AUDIENCE_H

#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/client/context/group_info.h"
#include "ferrule/src/send/group/group_metadata_source.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send::group {

/// The status broadcast address ("status" on the broadcast server).
[[nodiscard]] ferrule::ferrobase::binary::Jid status_broadcast_jid();

/// What is wrong with a status request, in the order checked: no
/// recipients, a reserved extra child, an empty id, a revoke whose stanza
/// id is the revoked message's; none when it is fine.
[[nodiscard]] std::optional<std::string> check_status_request(
    const std::vector<ferrule::ferrobase::binary::Jid>& recipients,
    const std::vector<ferrule::ferrobase::binary::Node>& extra_nodes,
    const std::optional<std::string>& message_id, const ferrule::ferroschema::Message& message);

/// A recipient on neither the user nor the LID server, named; none when
/// every recipient is a user.
[[nodiscard]] std::optional<std::string> check_status_recipient_servers(
    const std::vector<ferrule::ferrobase::binary::Jid>& recipients);

/// The audience of a status: the resolved LIDs (`lids[i]` of
/// `recipients[i]`, none: dropped) in the caller's order, one per user,
/// plus the own LID (bare) when missing; LID-addressed, with a table of
/// the recipients given by phone number and of the own account. None when
/// no recipient resolved.
[[nodiscard]] std::optional<ferrule::ferrobase::client::context::GroupInfo> status_audience(
    const std::vector<ferrule::ferrobase::binary::Jid>& recipients,
    const std::vector<std::optional<ferrule::ferrobase::binary::Jid>>& lids,
    const ferrule::ferrobase::binary::Jid& own_pn, const ferrule::ferrobase::binary::Jid& own_lid);

/// The audience as a routing record (participants and LID/phone pairs).
[[nodiscard]] GroupRecord status_routing_record(const ferrule::ferrobase::client::context::GroupInfo& info);

/// Whether a status carries the privacy <meta>: not for a revoke, a
/// reaction or an encrypted reaction.
[[nodiscard]] bool status_meta_wanted(const ferrule::ferroschema::Message& message);

/// Lists every audience member in the stanza's <participants> (a <to jid>
/// for each member without an entry of its user yet); without
/// <participants> one is made, first among the children.
void add_audience_entries(ferrule::ferrobase::binary::Node& stanza,
                          const std::vector<ferrule::ferrobase::binary::Jid>& audience);

}  // namespace ferrule::send::group

#endif  // FERRULE_SRC_SEND_GROUP_STATUS_AUDIENCE_H
