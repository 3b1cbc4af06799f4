#include "ferrule/src/client/lifecycle/client_services.h"

#include <string>
#include <utility>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/presence.h"

namespace ferrule::client::lifecycle {

Task<void> ClientServices::wait_for_offline_sync(std::shared_ptr<Client> client) {
  auto waiting = client->wait_for_offline_sync();
  co_await std::move(waiting);
}

Task<void> ClientServices::send_unified_session(std::shared_ptr<Client> client) {
  auto sending = ferrule::client::send_unified_session(std::move(client));
  co_await std::move(sending);
}

Task<std::expected<bool, GeneralError>> ClientServices::session_exists(std::shared_ptr<Client> client, Jid jid) {
  const auto& cache = client->signal_cache();
  const auto& store = client->store();
  if (!cache || !store) co_return std::unexpected(unavailable("session lookup"));
  const auto address = ferrule::ferrobase::libsignal::protocol::with_jid(jid);
  auto found = co_await cache->contains_session(*store, std::string(address.text()));
  if (!found) co_return std::unexpected(GeneralError::context("session lookup failed", std::move(found.error())));
  co_return *found;
}

}  // namespace ferrule::client::lifecycle
