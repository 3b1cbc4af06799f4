// client_builder.cpp - the checks and the assembly of a client.
#include "ferrule/src/client/builder/client_builder.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/client/builder/client_signal_state_host.h"
#include "ferrule/src/client/builder/durability_probe.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"
#include "ferrule/src/sender_key_device_cache/client_caches.h"
#include "ferrule/src/store/persistence_manager/background_saver.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::builder {

using Kind = ClientBuildError::Kind;

ClientBuilder ClientBuilder::with_runtime(std::shared_ptr<AsyncRuntime> runtime) && {
  runtime_ = std::move(runtime);
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_persistence_manager(
    std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> manager) && {
  persistence_manager_ = std::move(manager);
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_transport_factory(std::shared_ptr<TransportFactory> factory) && {
  transport_factory_ = std::move(factory);
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_http_client(std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http) && {
  http_client_ = std::move(http);
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_background_saver_interval(Duration interval) && {
  background_saver_interval_ = interval;
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_inbound_durability_hook(std::shared_ptr<InboundDurabilityHook> hook) && {
  inbound_durability_hook_ = std::move(hook);
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_ab_prop_overrides(std::vector<std::uint32_t> codes) && {
  ab_prop_overrides_.insert(ab_prop_overrides_.end(), codes.begin(), codes.end());
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_config(ClientOptions config) && {
  config_ = std::move(config);
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_cache_config(ferrule::cache::ClientCacheConfig config) && {
  cache_config_ = std::move(config);
  return std::move(*this);
}

ClientBuilder ClientBuilder::with_override_version(Version version) && {
  override_version_ = version;
  return std::move(*this);
}

ferrule::ferrobase::support::Task<std::expected<std::shared_ptr<Client>, ClientBuildError>> ClientBuilder::build() && {
  // Moved into the coroutine's frame: the builder the caller held may be a
  // temporary that ends before the first suspension.
  ClientBuilder self = std::move(*this);
  if (!self.runtime_) co_return std::unexpected(ClientBuildError::of(Kind::MissingRuntime));
  if (!self.persistence_manager_) co_return std::unexpected(ClientBuildError::of(Kind::MissingPersistenceManager));
  if (!self.transport_factory_) co_return std::unexpected(ClientBuildError::of(Kind::MissingTransportFactory));
  if (!self.http_client_) co_return std::unexpected(ClientBuildError::of(Kind::MissingHttpClient));
  if (self.background_saver_interval_ && *self.background_saver_interval_ <= Duration::zero()) {
    co_return std::unexpected(ClientBuildError::of(Kind::InvalidSaverInterval));
  }
  const auto store = self.persistence_manager_->backend();
  if (self.inbound_durability_hook_) {
    auto probing = probe_inbound_durability(store);
    auto probed = co_await std::move(probing);
    if (!probed) co_return std::unexpected(std::move(probed).error());
  }

  ClientOptions options = std::move(self.config_);
  options.runtime = self.runtime_;
  options.persistence = self.persistence_manager_;
  options.store = store;
  options.transport_factory = self.transport_factory_;
  options.http_client = self.http_client_;
  if (self.override_version_) options.version_override = self.override_version_;
  if (!options.ab_props && !self.ab_prop_overrides_.empty()) {
    options.ab_props = std::make_shared<ferrule::ferrobase::store::ab_props::AbProps>();
  }
  // Message secrets wait in the buffer for the background writer; the
  // client's own disconnect closes it so that what it holds is written.
  auto secrets = ferrule::msg_secret_buffer::MsgSecretBuffer::create(store, self.runtime_);
  if (!options.disconnect_steps.flush_message_secrets) {
    options.disconnect_steps.flush_message_secrets = ferrule::msg_secret_buffer::close_on_disconnect(secrets);
  }
  // Signal state changes in memory first; the flush host writes it.
  if (!options.signal_cache) options.signal_cache = ferrule::ferrobase::store::SignalCache::create();
  auto client = Client::create(std::move(options));
  (void)client->install_msg_secret_buffer(std::move(secrets));
  (void)client->install_signal_flush_host(ClientSignalStateHost::create(client));

  if (self.inbound_durability_hook_) {
    (void)client->install_inbound_durability_hook(std::move(self.inbound_durability_hook_));
  }
  auto caches =
      std::make_shared<ferrule::cache::ClientCaches>(ferrule::cache::build_client_caches(self.cache_config_));
  ferrule::sender_key_device_cache::install_sender_key_caches(*caches, self.cache_config_);
  (void)client->install_caches(std::move(caches));
  if (!self.ab_prop_overrides_.empty()) {
    auto registering = client->ab_props()->register_codes(std::move(self.ab_prop_overrides_));
    co_await std::move(registering);
  }
  if (self.background_saver_interval_) {
    auto ended = ferrule::store::persistence_manager::start_background_saver(
        self.persistence_manager_, self.runtime_->executor(), client->clock(), *self.background_saver_interval_,
        client->shutdown_signal_handle());
    (void)client->install_background_saver(*self.background_saver_interval_, std::move(ended));
  }
  co_return client;
}

}  // namespace ferrule::client::builder
