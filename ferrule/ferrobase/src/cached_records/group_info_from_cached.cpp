#include "ferrule/ferrobase/src/cached_records/group_info_from_cached.h"

#include <utility>

namespace ferrule::ferrobase::cached_records {

client::context::GroupInfo group_info_from_cached(GroupRoutingInfo record) {
  client::context::LidToPnMap map;
  map.reserve(record.lid_to_pn_map.size());
  for (auto& [lid, pn] : record.lid_to_pn_map) map.emplace(std::move(lid), std::move(pn));
  const auto mode = record.addressing_mode == AddressingMode::Lid ? client::context::kLidAddressing
                                                                  : client::context::kPnAddressing;
  auto group = client::context::GroupInfo::create(std::move(record.participants), mode, std::move(map));
  group.is_community_announce = record.is_community_announce;
  return group;
}

}  // namespace ferrule::ferrobase::cached_records
