#include <utility>

#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/accessors/set_push_name.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"
#include "ferrule/src/history_sync/blob_download.h"
#include "ferrule/src/history_sync/history_sync_queue.h"
#include "ferrule/src/history_sync/protocol_receipt.h"

namespace ferrule::history_sync {
namespace {

Task<void> confirm(ClientPtr client, std::string id, std::string type) {
  auto sending = send_protocol_receipt(std::move(client), std::move(id), std::move(type));
  static_cast<void>(co_await std::move(sending));
}

Task<std::optional<std::string>> cached_lid(ClientPtr client, std::string phone) {
  const auto caches = client ? client->caches() : nullptr;
  if (!caches || !caches->lid_pn) co_return std::nullopt;
  auto looking = ferrule::cache::lid_pn_cache::lid_for_phone(*caches->lid_pn, phone);
  auto lid = co_await std::move(looking);
  if (!lid) co_return std::nullopt;
  co_return std::string(lid->view());
}

Task<void> learn(std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping,
                 std::vector<HistoryLidPnPair> pairs) {
  std::vector<ferrule::client::lid_pn::LidPnPair> converted;
  converted.reserve(pairs.size());
  for (auto& pair : pairs) converted.push_back({std::move(pair.lid), std::move(pair.pn)});
  auto adding =
      mapping->add_mappings(std::move(converted), ferrule::ferrobase::stanza::LearningSource::Other, false);
  co_await std::move(adding);
}

}  // namespace

HistorySyncServices default_services() {
  HistorySyncServices services;
  services.download = [](ClientPtr client, const HistorySyncNotice& notice, std::uint64_t hint) {
    return download_history_blob(std::move(client), notice, hint);
  };
  services.send_receipt = [](ClientPtr client, std::string id, std::string type) {
    return confirm(std::move(client), std::move(id), std::move(type));
  };
  services.set_push_name = [](ClientPtr client, std::string name) {
    return ferrule::client::accessors::set_push_name(std::move(client), std::move(name), {});
  };
  services.lid_for_phone = [](ClientPtr client, std::string phone) {
    return cached_lid(std::move(client), std::move(phone));
  };
  return services;
}

std::function<Task<void>(ClientPtr, std::vector<HistoryLidPnPair>)> mapping_service(
    std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping) {
  if (!mapping) return {};
  return [mapping = std::move(mapping)](ClientPtr, std::vector<HistoryLidPnPair> pairs) {
    return learn(mapping, std::move(pairs));
  };
}

}  // namespace ferrule::history_sync
