// bot_build.cpp - the bot's build: the device record's manager, the
// configured device settings, then the client.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/bot/bot.h"
#include "ferrule/src/bot/bot_parts.h"
#include "ferrule/src/bot/bot_handlers.h"
// [SECTION] direct sends
#include "ferrule/src/bot/bot_direct_sends.h"
#include "ferrule/src/client/builder/client_builder.h"
#include "ferrule/src/client/receive_wiring/receive_wiring.h"
#include "ferrule/src/client/send_wiring/send_wiring.h"
#include "ferrule/src/handlers/router/standard/connection_handlers.h"
#include "ferrule/src/keepalive/keepalive.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::bot {

using ferrule::ferrobase::store::device::PairingPropsChange;
using ferrule::store::persistence_manager::PersistenceManager;

namespace {

const auto& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::bot");
  return logger;
}

constexpr std::string_view kAbsent = "none";

template <class T>
std::string optional_text(const std::optional<T>& value) {
  return value ? fmt::format("{}", *value) : std::string(kAbsent);
}

/// The clock of the configuration, else the runtime's own (shared by
/// aliasing the runtime, which holds it), else the real clock; the device
/// record's manager and the client then stamp with the same one.
std::shared_ptr<ferrule::ferrobase::support::Clock> resolve_clock(
    const ferrule::client::ClientOptions& config, const std::shared_ptr<ferrule::client::AsyncRuntime>& runtime) {
  if (config.clock) return config.clock;
  if (auto* asio_runtime = dynamic_cast<ferrule::ferrobase::runtime::AsioRuntime*>(runtime.get())) {
    return std::shared_ptr<ferrule::ferrobase::support::Clock>(runtime, &asio_runtime->clock());
  }
  return std::make_shared<ferrule::ferrobase::support::SteadyClock>();
}

}  // namespace

std::optional<std::string> device_props_override_line(const PairingPropsChange& change) {
  const bool any = change.os || change.version || change.platform_type || change.require_full_sync ||
                   change.history_sync_config;
  if (!any) return std::nullopt;
  const std::string version =
      change.version ? fmt::format("{}.{}.{}", change.version->primary(), change.version->secondary(),
                                   change.version->tertiary())
                     : std::string(kAbsent);
  return fmt::format(
      "Applying device props override: os={} version={} platform_type={} require_full_sync={} "
      "history_sync_config={}",
      optional_text(change.os), version, optional_text(change.platform_type), optional_text(change.require_full_sync),
      change.history_sync_config ? "overridden" : "default");
}

BotBuilder::BotBuilder(std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> backend,
                       std::shared_ptr<ferrule::client::TransportFactory> transport_factory,
                       std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http_client,
                       std::shared_ptr<ferrule::client::AsyncRuntime> runtime)
    : backend_(std::move(backend)),
      transport_factory_(std::move(transport_factory)),
      http_client_(std::move(http_client)),
      runtime_(std::move(runtime)) {}

BotBuilder BotBuilder::with_push_name(std::string name) && {
  push_name_ = std::move(name);
  return std::move(*this);
}

BotBuilder BotBuilder::with_device_props_override(PairingPropsChange change) && {
  device_props_override_ = std::move(change);
  return std::move(*this);
}

BotBuilder BotBuilder::with_inbound_durability_hook(
    std::shared_ptr<ferrule::client::builder::InboundDurabilityHook> hook) && {
  inbound_durability_hook_ = std::move(hook);
  return std::move(*this);
}

BotBuilder BotBuilder::with_ab_prop_overrides(std::vector<std::uint32_t> codes) && {
  ab_prop_overrides_.insert(ab_prop_overrides_.end(), codes.begin(), codes.end());
  return std::move(*this);
}

BotBuilder BotBuilder::with_pair_code_options(ferrule::pair_code::PairCodeOptions options) && {
  pair_code_options_ = std::move(options);
  return std::move(*this);
}

BotBuilder BotBuilder::with_config(ferrule::client::ClientOptions config) && {
  config_ = std::move(config);
  return std::move(*this);
}

BotBuilder BotBuilder::with_cache_config(ferrule::cache::ClientCacheConfig config) && {
  cache_config_ = std::move(config);
  return std::move(*this);
}

BotBuilder BotBuilder::with_override_version(Version version) && {
  override_version_ = version;
  return std::move(*this);
}

// [SECTION] event handlers
BotBuilder BotBuilder::with_event_handlers(BotEventHandlers handlers) && {
  event_handlers_ = std::move(handlers);
  return std::move(*this);
}

ferrule::ferrobase::support::Task<std::expected<Bot, BotError>> BotBuilder::build() && {
  BotBuilder self = std::move(*this);
  auto clock = resolve_clock(self.config_, self.runtime_);
  self.config_.clock = clock;

  auto opening = PersistenceManager::open(self.backend_, clock);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(BotError(std::move(opened).error()));
  const std::shared_ptr<PersistenceManager> manager = *opened;

  if (self.push_name_) {
    auto naming = manager->modify_device(ferrule::ferrobase::store::device::SetPushName{std::move(*self.push_name_)});
    co_await std::move(naming);
  }
  if (self.device_props_override_) {
    if (const auto line = device_props_override_line(*self.device_props_override_)) {
      log()->info("{}", *line);
      auto applying = manager->modify_device(
          ferrule::ferrobase::store::device::SetPairingProps{std::move(*self.device_props_override_)});
      co_await std::move(applying);
    }
  }

  // Every connection of the bot's client keeps itself alive with pings.
  if (!self.config_.start_keepalive) {
    self.config_.start_keepalive = [](const std::shared_ptr<Client>& client,
                                      std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop,
                                      std::uint64_t generation) {
      ferrule::keepalive::start_keepalive(client, std::move(stop), generation);
    };
  }

  log()->info("Creating client...");
  auto builder = ferrule::client::builder::ClientBuilder()
                     .with_runtime(self.runtime_)
                     .with_persistence_manager(manager)
                     .with_transport_factory(self.transport_factory_)
                     .with_http_client(self.http_client_)
                     .with_config(std::move(self.config_))
                     .with_cache_config(std::move(self.cache_config_))
                     .with_ab_prop_overrides(std::move(self.ab_prop_overrides_))
                     .with_background_saver_interval(kBotSaverInterval);
  if (self.inbound_durability_hook_) {
    builder = std::move(builder).with_inbound_durability_hook(std::move(self.inbound_durability_hook_));
  }
  if (self.override_version_) builder = std::move(builder).with_override_version(*self.override_version_);
  auto building = std::move(builder).build();
  auto built = co_await std::move(building);
  if (!built) co_return std::unexpected(BotError(std::move(built).error()));
  // The login outcome, stream errors and <ib> notices must be handled from
  // the first stanza of the first connection on.
  if (auto installed = ferrule::handlers::router::standard::install_connection_handlers(**built); !installed) {
    co_return std::unexpected(BotError(std::move(installed).error()));
  }
  install_bot_parts(*built);
  // The receive side (dispatch, commit batch, plaintext services, history
  // sync) over the lifecycle services just installed.
  static_cast<void>(ferrule::client::receive_wiring::install_receive_pipeline(*built));
  // [SECTION] direct sends
  // The decrypt side's identity follow-up (before anything is decrypted).
  static_cast<void>(install_direct_send_hooks(*built));
  // [SECTION] send pipeline
  // The send side: the entry's routes and the client's public send (after
  // the receive side, whose message-secret environment it shares).
  static_cast<void>(ferrule::client::send_wiring::install_send_pipeline(*built));
  // [SECTION] event handlers
  // The application's handlers, once everything that raises events is in.
  subscribe_bot_handlers(*built, self.event_handlers_);
  co_return Bot(std::move(*built), std::move(self.pair_code_options_));
}

}  // namespace ferrule::bot
