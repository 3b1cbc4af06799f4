// group_metadata_source.h - a group's routing record as the group send uses
// it: the cached record, or the group's metadata asked of the server and
// kept in the client's group cache (and its persisted snapshot).
//
//   ORVO_CO_TRY(record, co_await group_metadata_cached(client, group, /*fresh=*/false));
#ifndef FERRULE_SRC_SEND_GROUP_GROUP_METADATA_SOURCE_H
#define FERRULE_SRC_SEND_GROUP_GROUP_METADATA_SOURCE_H

#include <expected>
#include <memory>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::iq::groups {
struct GroupMetadata;
}  // namespace ferrule::ferrobase::iq::groups
namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::group {

using GroupRecord = std::shared_ptr<const ferrule::ferrobase::cached_records::GroupRoutingInfo>;

/// The routing record of a group's metadata: its members (each under the
/// JID the answer names it by), its addressing mode, and for every member
/// known by LID and phone number the pair (LID user, phone-number JID).
[[nodiscard]] ferrule::ferrobase::cached_records::GroupRoutingInfo routing_record(
    const ferrule::ferrobase::iq::groups::GroupMetadata& metadata);

/// The group's record: the cached one unless `fresh` (or none is cached),
/// else asked of the server (the group query) and stored. A failed query
/// is the error (an IqError in its chain).
[[nodiscard]] ferrule::ferrobase::support::Task<
    std::expected<GroupRecord, ferrule::ferrobase::support::GeneralError>>
group_metadata_cached(std::shared_ptr<ferrule::client::Client> client, ferrule::ferrobase::binary::Jid group,
                      bool fresh);

}  // namespace ferrule::send::group

#endif  // FERRULE_SRC_SEND_GROUP_GROUP_METADATA_SOURCE_H
