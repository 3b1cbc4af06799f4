// client_builder.h - gathers what a protocol client needs, checks it and
// builds the client: the store probe when the inbound durability hook is
// configured, the client itself, its caches, its A/B property overrides and
// the background saver of the device record.
//
//   auto built = co_await ClientBuilder()
//                    .with_runtime(runtime)
//                    .with_persistence_manager(manager)
//                    .with_transport_factory(factory)
//                    .with_http_client(http)
//                    .with_background_saver_interval(std::chrono::seconds(30))
//                    .build();
//   if (!built) report(built.error().message());
//
// Every error is returned, nothing is logged. A failure of the checks or of
// the store probe starts nothing.
#ifndef FERRULE_SRC_CLIENT_BUILDER_CLIENT_BUILDER_H
#define FERRULE_SRC_CLIENT_BUILDER_CLIENT_BUILDER_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/builder/client_build_error.h"
#include "ferrule/src/client/builder/inbound_durability_hook.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::builder {

/// A plain value, filled through its setters and moved into build().
class ClientBuilder {
 public:
  using Version = std::array<std::uint32_t, 3>;

  ClientBuilder() = default;

  /// Required: runs every task of the client.
  [[nodiscard]] ClientBuilder with_runtime(std::shared_ptr<AsyncRuntime> runtime) &&;
  /// Required: owns the device record and the store the client uses.
  [[nodiscard]] ClientBuilder with_persistence_manager(
      std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> manager) &&;
  /// Required: opens the socket of each connection.
  [[nodiscard]] ClientBuilder with_transport_factory(std::shared_ptr<TransportFactory> factory) &&;
  /// Required: the version request and media transfers.
  [[nodiscard]] ClientBuilder with_http_client(
      std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http) &&;
  /// Starts the background saver of the device record with this period;
  /// without it the record is written only by explicit flushes. Zero is
  /// refused by build().
  [[nodiscard]] ClientBuilder with_background_saver_interval(Duration interval) &&;
  /// Installs the hook and makes build() probe the store first.
  [[nodiscard]] ClientBuilder with_inbound_durability_hook(std::shared_ptr<InboundDurabilityHook> hook) &&;
  /// Appends A/B property config codes the client's property store accepts.
  [[nodiscard]] ClientBuilder with_ab_prop_overrides(std::vector<std::uint32_t> codes) &&;
  /// The client configuration: its collaborators (event bus, clock, Signal
  /// cache, A/B store...) and settings. The runtime, the device record's
  /// manager and store, the transport factory, the HTTP client and the
  /// version override are the builder's own and replace what it holds.
  [[nodiscard]] ClientBuilder with_config(ClientOptions config) &&;
  /// The configuration of the client's caches (every one bounded).
  [[nodiscard]] ClientBuilder with_cache_config(ferrule::cache::ClientCacheConfig config) &&;
  /// A fixed client version used by connect instead of a cached or fetched one.
  [[nodiscard]] ClientBuilder with_override_version(Version version) &&;

  /// Checks the required parts (runtime, persistence manager, transport
  /// factory, HTTP client: the first missing one is reported) and the
  /// saver interval, probes the store when the durability hook is set,
  /// creates the client, installs the hook, the caches and the A/B codes,
  /// and starts the background saver when an interval is set.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<std::shared_ptr<Client>, ClientBuildError>>
  build() &&;

 private:
  std::shared_ptr<AsyncRuntime> runtime_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_manager_;
  std::shared_ptr<TransportFactory> transport_factory_;
  std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http_client_;
  std::optional<Duration> background_saver_interval_;
  std::shared_ptr<InboundDurabilityHook> inbound_durability_hook_;
  std::vector<std::uint32_t> ab_prop_overrides_;
  ClientOptions config_;
  ferrule::cache::ClientCacheConfig cache_config_;
  std::optional<Version> override_version_;
};

}  // namespace ferrule::client::builder

#endif  // FERRULE_SRC_CLIENT_BUILDER_CLIENT_BUILDER_H
