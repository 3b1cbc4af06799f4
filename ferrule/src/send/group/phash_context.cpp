#include "ferrule/src/send/group/phash_context.h"

#include <utility>

#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/send/group/group_send.h"

namespace ferrule::send::group {

ChangeMarkers read_change_markers(const ferrule::client::Client& client) {
  ChangeMarkers markers;
  if (const auto caches = client.caches(); caches && caches->lid_pn) {
    markers.first = caches->lid_pn->change_log().snapshot();
  }
  if (const auto& cache = client.signal_cache()) {
    const auto state = cache->change_log();
    // A change in flight may already show in what the send reads: vouch
    // only for what was settled before it began.
    markers.second = state.in_flight == 0 ? state.last_seq : state.window_start;
  }
  return markers;
}

ferrule::client::PhashCheckData group_phash_check(Jid group, std::string phash,
                                                  const GroupSendOutcome& outcome,
                                                  const ChangeMarkers& markers, std::uint64_t generation) {
  ferrule::client::PhashCheckData data;
  if (outcome.reached_devices) {
    data.participants.reserve(outcome.reached_devices->size());
    for (const auto& device : *outcome.reached_devices) data.participants.push_back(device.to_string());
  }
  data.chat = std::move(group);
  data.expected_phash = std::move(phash);
  auto context = std::make_shared<PhashContext>();
  context->group = true;
  context->group_repair =
      GroupRepairData{.markers = markers,
                      .message_secret = outcome.message_secret,
                      .lid_addressing = outcome.sender.server == ferrule::ferrobase::binary::JidServer::Lid,
                      .generation = generation};
  context->reached_devices = outcome.reached_devices;
  context->generation = generation;
  data.context = std::move(context);
  data.flag = kPhashContextFlag;
  return data;
}

ferrule::client::PhashCheckData direct_phash_check(Jid chat, std::string phash,
                                                   std::shared_ptr<const std::vector<Jid>> addressed,
                                                   std::shared_ptr<const std::vector<Jid>> resolved,
                                                   std::uint64_t generation) {
  ferrule::client::PhashCheckData data;
  if (addressed) {
    for (const auto& device : *addressed) data.participants.push_back(device.to_string());
  }
  const bool group_like = chat.server == ferrule::ferrobase::binary::JidServer::Group;
  data.chat = std::move(chat);
  data.expected_phash = std::move(phash);
  auto context = std::make_shared<PhashContext>();
  context->group = group_like;
  context->reached_devices = std::move(addressed);
  context->resolved_devices = std::move(resolved);
  context->generation = generation;
  data.context = std::move(context);
  data.flag = kPhashContextFlag;
  return data;
}

std::shared_ptr<const PhashContext> phash_context_of(const ferrule::client::PhashCheckData& data) {
  if (data.flag != kPhashContextFlag || !data.context) return nullptr;
  return std::static_pointer_cast<const PhashContext>(data.context);
}

}  // namespace ferrule::send::group
