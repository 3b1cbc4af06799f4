// bot.h - the application-facing wrapper of one account's protocol client:
// its build (the device record's manager, the configured device settings,
// the client with a 30-second background saver, its lifecycle services over
// the device registry and its pairing slots) and its start (the task that
// runs the client until it stops and, when the bot links by phone number,
// the task that requests the pairing code once the client is connected).
//
//   auto bot = co_await BotBuilder(store, transports, http, runtime)
//                  .with_push_name("Desk")
//                  .build();
//   if (!bot) report(bot.error().message());
//   auto running = bot->start();   // with pair-code options: a code is requested
//   ... running.client is the client to talk to ...
//   co_await running.run_finished.wait();     // the client has stopped
//
// Logs under "ferrule::bot".
#ifndef FERRULE_SRC_BOT_BOT_H
#define FERRULE_SRC_BOT_BOT_H

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/bot/bot_error.h"
#include "ferrule/src/bot/bot_handlers.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/builder/inbound_durability_hook.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/pair_code/pair_with_code.h"

namespace ferrule::bot {

using ferrule::client::Client;

/// The period of the background saver of every bot's client.
inline constexpr std::chrono::seconds kBotSaverInterval{30};

/// What a started bot hands back.
struct RunHandle {
  /// The client the bot runs.
  std::shared_ptr<Client> client;
  /// Completes (without a value) once the client's run has ended.
  ferrule::ferrobase::runtime::OneShotReceiver<std::monostate> run_finished;
};

/// A built bot: the client of one account and what its start needs.
class Bot {
 public:
  Bot(std::shared_ptr<Client> client, std::optional<ferrule::pair_code::PairCodeOptions> pair_code_options)
      : client_(std::move(client)), pair_code_options_(std::move(pair_code_options)) {}

  [[nodiscard]] const std::shared_ptr<Client>& client() const noexcept { return client_; }
  /// The options of linking by phone number, when the bot was built with them.
  [[nodiscard]] const std::optional<ferrule::pair_code::PairCodeOptions>& pair_code_options() const noexcept {
    return pair_code_options_;
  }

  /// Starts the run task on the client's runtime: it runs the client until
  /// the client stops, then completes the handle's run_finished. With
  /// pair-code options, also starts the pair-code task with them (once per
  /// start; nothing restarts it after a failure): it waits at most 30 s for
  /// the connection, skips the request when already logged in, and
  /// otherwise requests a code, published as ClientEvent::PairingCode.
  [[nodiscard]] RunHandle start();

 private:
  std::shared_ptr<Client> client_;
  std::optional<ferrule::pair_code::PairCodeOptions> pair_code_options_;
};

/// Collects the bot's parts; the four required ones are given up front.
class BotBuilder {
 public:
  using Version = std::array<std::uint32_t, 3>;

  BotBuilder(std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> backend,
             std::shared_ptr<ferrule::client::TransportFactory> transport_factory,
             std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http_client,
             std::shared_ptr<ferrule::client::AsyncRuntime> runtime);

  /// Stored in the device record when the bot is built.
  [[nodiscard]] BotBuilder with_push_name(std::string name) &&;
  /// Applied to the device record's pairing properties when at least one
  /// member is present.
  [[nodiscard]] BotBuilder with_device_props_override(ferrule::ferrobase::store::device::PairingPropsChange change) &&;
  [[nodiscard]] BotBuilder with_inbound_durability_hook(
      std::shared_ptr<ferrule::client::builder::InboundDurabilityHook> hook) &&;
  /// Appended to the A/B property codes the client accepts.
  [[nodiscard]] BotBuilder with_ab_prop_overrides(std::vector<std::uint32_t> codes) &&;
  /// Kept by the bot for linking by phone number.
  [[nodiscard]] BotBuilder with_pair_code_options(ferrule::pair_code::PairCodeOptions options) &&;
  /// The client configuration block (collaborators and settings).
  [[nodiscard]] BotBuilder with_config(ferrule::client::ClientOptions config) &&;
  [[nodiscard]] BotBuilder with_cache_config(ferrule::cache::ClientCacheConfig config) &&;
  [[nodiscard]] BotBuilder with_override_version(Version version) &&;
  // [SECTION] event handlers
  /// Subscribed on the built client's event bus once it is assembled
  /// (subscribe_bot_handlers: ordered ones behind one subscriber, then the
  /// plain ones).
  [[nodiscard]] BotBuilder with_event_handlers(BotEventHandlers handlers) &&;

  /// Loads or creates the device record (its manager), applies the push
  /// name and then the device properties override, and builds the client
  /// with a background saver of kBotSaverInterval. The initial flush of
  /// that saver writes the applied settings. The client then gets its
  /// connection handlers, its pairing slots (pair-code attempt state and QR
  /// rotation), the handler of the pairing-code notifications, and lifecycle
  /// services whose device-list operations go to a device registry over the
  /// client's store and caches, then its receive side
  /// (receive_wiring::install_receive_pipeline with default options).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<Bot, BotError>> build() &&;

 private:
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> backend_;
  std::shared_ptr<ferrule::client::TransportFactory> transport_factory_;
  std::shared_ptr<ferrule::http_clients::http_client::HttpClient> http_client_;
  std::shared_ptr<ferrule::client::AsyncRuntime> runtime_;
  std::optional<std::string> push_name_;
  std::optional<ferrule::ferrobase::store::device::PairingPropsChange> device_props_override_;
  std::shared_ptr<ferrule::client::builder::InboundDurabilityHook> inbound_durability_hook_;
  std::vector<std::uint32_t> ab_prop_overrides_;
  std::optional<ferrule::pair_code::PairCodeOptions> pair_code_options_;
  ferrule::client::ClientOptions config_;
  ferrule::cache::ClientCacheConfig cache_config_;
  std::optional<Version> override_version_;
  // [SECTION] event handlers
  BotEventHandlers event_handlers_;
};

/// The info line of a device properties override, or none when none of its
/// members is present: "Applying device props override: os={} version={}
/// platform_type={} require_full_sync={} history_sync_config={}".
[[nodiscard]] std::optional<std::string> device_props_override_line(
    const ferrule::ferrobase::store::device::PairingPropsChange& change);

}  // namespace ferrule::bot

#endif  // FERRULE_SRC_BOT_BOT_H
