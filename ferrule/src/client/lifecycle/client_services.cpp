#include "ferrule/src/client/lifecycle/client_services.h"

#include <string>
#include <utility>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::lifecycle {
namespace {

/// Listens first, then looks: a completion between the two still wakes it.
Task<void> until_offline_sync_done(std::shared_ptr<Client> client, std::uint64_t generation) {
  while (true) {
    const auto listener = client->state_changed().listen();
    if (client->offline_sync_done().load() || client->connection_generation() != generation) co_return;
    if (co_await listener->wait() == ferrule::ferrobase::support::WaitOutcome::Cancelled) co_return;  // timed out
  }
}

}  // namespace

Task<void> ClientServices::wait_for_offline_sync(std::shared_ptr<Client> client) {
  const auto generation = client->connection_generation();
  auto runtime = client->runtime();
  (void)co_await ferrule::ferrobase::runtime::with_timeout(std::move(runtime), kOfflineSyncWait,
                                                           until_offline_sync_done(std::move(client), generation));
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
