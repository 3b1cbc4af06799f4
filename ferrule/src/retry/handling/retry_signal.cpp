#include "ferrule/src/retry/handling/retry_signal.h"

#include <utility>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/send/encrypt/session_plan.h"

namespace ferrule::retry::handling {

std::shared_ptr<ferrule::client::signal_store::SignalStoreAdapter> retry_signal_stores(
    const ferrule::client::Client& client) {
  if (!client.persistence() || !client.signal_cache()) return nullptr;
  return std::make_shared<ferrule::client::signal_store::SignalStoreAdapter>(client.persistence(),
                                                                             client.signal_cache());
}

ProtocolAddress retry_address(const Jid& device) { return ferrule::ferrobase::libsignal::protocol::with_jid(device); }

std::string redacted_address(const ProtocolAddress& address) {
  return ferrule::send::encrypt::loggable_address(address);
}

ferrule::ferrobase::support::Task<std::optional<SessionRecord>> load_session_quietly(
    std::shared_ptr<ferrule::client::signal_store::SignalStoreAdapter> stores, ProtocolAddress address) {
  if (!stores) co_return std::nullopt;
  auto loading = stores->load_session(std::move(address));
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::nullopt;
  co_return std::move(*loaded);
}

ferrule::ferrobase::support::Task<void> delete_session(const ferrule::client::Client& client,
                                                       const ProtocolAddress& address) {
  const auto cache = client.signal_cache();
  if (!cache) co_return;
  auto deleting = cache->delete_session(std::string(address.text()));
  co_await std::move(deleting);
}

}  // namespace ferrule::retry::handling
