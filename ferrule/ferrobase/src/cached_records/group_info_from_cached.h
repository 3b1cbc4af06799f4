// group_info_from_cached.h - the in-memory group information made from the
// group routing record kept in the client's cache store.
//
//   GroupInfo group = group_info_from_cached(std::move(record));
#ifndef FERRULE_FERROBASE_SRC_CACHED_RECORDS_GROUP_INFO_FROM_CACHED_H
#define FERRULE_FERROBASE_SRC_CACHED_RECORDS_GROUP_INFO_FROM_CACHED_H

#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/src/client/context/group_info.h"

namespace ferrule::ferrobase::cached_records {

/// Consumes `record`: its participants moved, its addressing mode and
/// community-announcement flag copied, its LID-to-phone-number pairs built
/// into the sorted table and then its key index. Where the record lists one
/// LID twice, the first pair wins.
[[nodiscard]] client::context::GroupInfo group_info_from_cached(GroupRoutingInfo record);

}  // namespace ferrule::ferrobase::cached_records

#endif  // FERRULE_FERROBASE_SRC_CACHED_RECORDS_GROUP_INFO_FROM_CACHED_H
