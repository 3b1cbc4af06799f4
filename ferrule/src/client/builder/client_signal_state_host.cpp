// client_signal_state_host.cpp - the client's side of the Signal flush.
#include "ferrule/src/client/builder/client_signal_state_host.h"

#include <limits>
#include <utility>

#include "ferrule/src/client/answer_hooks.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::builder {

ClientSignalStateHost::ClientSignalStateHost(const std::shared_ptr<Client>& client)
    : client_(client), runtime_(client->runtime()) {}

std::shared_ptr<ClientSignalStateHost> ClientSignalStateHost::create(const std::shared_ptr<Client>& client) {
  return std::shared_ptr<ClientSignalStateHost>(new ClientSignalStateHost(client));
}

std::uint64_t ClientSignalStateHost::connection_generation() const noexcept {
  const auto client = client_.lock();
  return client ? client->connection_generation() : std::numeric_limits<std::uint64_t>::max();
}

std::weak_ptr<ferrule::signal_flush::FlushHost> ClientSignalStateHost::flush_self() const noexcept {
  return const_cast<ClientSignalStateHost*>(this)->weak_from_this();
}

ferrule::ferrobase::support::Task<std::expected<void, InboundCommitError>> ClientSignalStateHost::flush_pass() {
  auto persisting = adapters::persist_signal_state(shared_from_this());
  co_return co_await std::move(persisting);
}

std::shared_ptr<SignalCache> ClientSignalStateHost::signal_cache() const {
  const auto client = client_.lock();
  return client ? client->signal_cache() : nullptr;
}

std::shared_ptr<SignalKeyStore> ClientSignalStateHost::signal_store() const {
  const auto client = client_.lock();
  return client ? client->store() : nullptr;
}

bool ClientSignalStateHost::drain_active() const noexcept {
  const auto client = client_.lock();
  return client && client->inbound_drain() && !client->offline_sync_done().load();
}

ferrule::ferrobase::support::Task<bool> ClientSignalStateHost::finish_drain() {
  const auto client = client_.lock();
  if (!client) co_return false;
  const auto drain = client->inbound_drain();
  if (!drain) co_return false;
  auto finishing = drain->finish_drain(client, InboundDrain::FinishRequest{
                                                   .drain_token = std::nullopt,
                                                   .generation = client->connection_generation(),
                                                   .end_of_drain = false,
                                               });
  co_return co_await std::move(finishing);
}

}  // namespace ferrule::client::builder
