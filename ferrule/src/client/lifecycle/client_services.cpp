#include "ferrule/src/client/lifecycle/client_services.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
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
  // The handle is copied: the store may be swapped while the probe runs.
  const auto store = client->store();
  if (!store) co_return std::unexpected(unavailable("session lookup"));
  const auto address = ferrule::ferrobase::libsignal::protocol::with_jid(jid);
  auto found = co_await store->has_session(std::string(address.text()));
  if (!found) {
    co_return std::unexpected(
        GeneralError::msg(fmt::format("Failed to check session for {}: {}", jid.to_string(), found.error().message())));
  }
  co_return *found;
}

}  // namespace ferrule::client::lifecycle
