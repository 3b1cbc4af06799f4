#include "ferrule/src/send/group/group_metadata_source.h"

#include <utility>

#include "ferrule/ferrobase/src/iq/groups/group_metadata.h"
#include "ferrule/src/cache/group_routing_cache.h"
#include "ferrule/src/client/accessors/group_metadata.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/typed_request.h"
#include "ferrule/src/client/typed_requests.h"

namespace ferrule::send::group {

namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::cached_records::AddressingMode;
using ferrule::ferrobase::cached_records::GroupRoutingInfo;
using ferrule::ferrobase::support::GeneralError;

}  // namespace

GroupRoutingInfo routing_record(const ferrule::ferrobase::iq::groups::GroupMetadata& metadata) {
  GroupRoutingInfo record;
  record.addressing_mode = metadata.addressing_mode == ferrule::ferrobase::iq::groups::AddressingMode::Lid
                               ? AddressingMode::Lid
                               : AddressingMode::Pn;
  record.participants.reserve(metadata.participants.size());
  for (const auto& member : metadata.participants) {
    record.participants.push_back(member.jid.to_bare());
    std::optional<Jid> lid = member.lid;
    if (!lid && member.jid.server == JidServer::Lid) lid = member.jid;
    std::optional<Jid> pn = member.phone_number;
    if (!pn && member.jid.server == JidServer::Pn) pn = member.jid;
    if (lid && pn) record.lid_to_pn_map.emplace_back(std::string(lid->user.view()), pn->to_bare());
  }
  return record;
}

ferrule::ferrobase::support::Task<std::expected<GroupRecord, GeneralError>> group_metadata_cached(
    std::shared_ptr<ferrule::client::Client> client, Jid group, bool fresh) {
  const auto cache = ferrule::client::accessors::group_cache(*client);
  if (!fresh && cache) {
    auto reading = cache->get(group);
    GroupRecord cached = co_await std::move(reading);
    if (cached) co_return cached;
  }
  ferrule::client::GroupInfoRequest request{.group = group, .phash = std::nullopt};
  auto asking = ferrule::client::execute_iq(client, std::move(request));
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(GeneralError::from(std::move(answer).error()));
  if (!*answer)
    co_return std::unexpected(GeneralError::msg("group metadata query answered without metadata"));
  auto record = std::make_shared<const GroupRoutingInfo>(routing_record(**answer));
  auto storing = ferrule::client::accessors::store_group_metadata(client, group, record);
  co_await std::move(storing);
  co_return GroupRecord(std::move(record));
}

}  // namespace ferrule::send::group
