// The bot against a real protocol store: what its build writes into the
// device record (push name, device properties, in that order, saved by the
// client's 30-second saver), the info line of an override, its errors, what
// it installs on the client (pairing slots, the pairing-code notification
// handler, lifecycle services over a device registry), and the run and
// pair-code tasks of its start.
#include "ferrule/src/bot/bot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/login.pb.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/bot/bot_parts.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/lifecycle/client_services.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/pair/qr_rotation_slot.h"
#include "ferrule/src/pair_code/pair_code_state.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"

namespace ferrule::bot {
namespace {

using ferrule::http_clients::http_client::testing::NoHttpClient;
namespace device = ferrule::ferrobase::store::device;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::StoreBackend;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend;
using ferrule::ferrobase::support::ManualClock;
using testkit::support::LogCapture;
using testkit::support::run_task;
using testkit::support::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

/// A factory whose connections never open: the client's run loop keeps
/// failing to connect until it is shut down.
class RefusingTransports final : public ferrule::ferrobase::transport::TransportFactory {
 public:
  ferrule::ferrobase::support::Task<
      std::expected<ferrule::ferrobase::transport::TransportConnection, ferrule::ferrobase::transport::TransportError>>
  create_transport() override {
    ++attempts;
    co_return std::unexpected(ferrule::ferrobase::transport::TransportError{"connection refused"});
  }
  int attempts = 0;
};

/// Keeps the pair-code events it receives.
class BotPairCodeEvents final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const std::lock_guard lock(mutex_);
    if (const auto* failed = std::get_if<ferrule::events::PairCodeFailed>(event.get())) failures_.push_back(failed->error);
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override { return ferrule::events::InterestMask::all(); }
  [[nodiscard]] std::vector<std::string> failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> failures_;
};

/// The real store, whose device-row check can be made to fail.
class FailingStore final : public ForwardingStoreBackend {
 public:
  explicit FailingStore(std::shared_ptr<StoreBackend> inner) : ForwardingStoreBackend(std::move(inner)) {}
  StoreTask<bool> device_exists() override {
    if (fail) return fail_check();
    return inner_->device_exists();
  }
  bool fail = false;

 private:
  static StoreTask<bool> fail_check() { co_return std::unexpected(StoreError::validation("store unreadable")); }
};

class BotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(inner_, nullptr);
    store_ = std::make_shared<FailingStore>(inner_);
  }
  void TearDown() override {
    for (const auto& client : clients_) {
      client->shutdown();
      if (const auto ended = client->background_saver_ended()) run_until([&] { return ended->is_fired(); });
    }
    io_.restart();
    io_.poll();
    pool_.join();
  }

  void run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(100));
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the awaited event never came";
    }
  }

  BotBuilder builder() { return BotBuilder(store_, transports_, std::make_shared<NoHttpClient>(), runtime_); }

  std::expected<Bot, BotError> build(BotBuilder bot_builder) {
    auto built = run_task(io_, std::move(bot_builder).build());
    if (built) clients_.push_back(built->client());
    return built;
  }

  /// The device row as stored, once the client's saver has written it.
  std::optional<device::Device> stored_after_save(const std::shared_ptr<ferrule::client::Client>& client) {
    const auto manager = client->persistence();
    run_until([&] { return !manager->is_dirty(); });
    EXPECT_TRUE(run_task(io_, manager->flush())) << "waits for the saver's write";
    auto loaded = run_task(io_, inner_->load_device_data());
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::nullopt;
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<ferrule::client::AsyncRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), *clock_, pool_.get_executor());
  std::shared_ptr<RefusingTransports> transports_ = std::make_shared<RefusingTransports>();
  std::shared_ptr<StoreBackend> inner_;
  std::shared_ptr<FailingStore> store_;
  std::vector<std::shared_ptr<ferrule::client::Client>> clients_;
};

TEST_F(BotTest, TheBuiltClientHasAThirtySecondSaverThatWritesThePushNameAndTheOverride) {
  auto version = std::make_shared<ferrule::ferroschema::AppVersion>();
  version->set_primary(2);
  version->set_secondary(24);
  device::PairingPropsChange change;
  change.os = "Orvo";
  change.version = version;
  change.require_full_sync = true;
  LogCapture log("ferrule::bot");

  const auto bot = build(builder().with_push_name("Desk").with_device_props_override(change));

  ASSERT_TRUE(bot) << bot.error().message();
  EXPECT_EQ(bot->client()->background_saver_period(), std::chrono::seconds(30));
  EXPECT_EQ(bot->client()->persistence()->backend(), store_);
  EXPECT_THAT(log.lines(), Contains("info Applying device props override: os=Orvo version=2.24.0 platform_type=none "
                                    "require_full_sync=true history_sync_config=default"));
  EXPECT_THAT(log.lines(), Contains("info Creating client..."));
  const auto stored = stored_after_save(bot->client());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->push_name, "Desk");
  const auto snapshot = bot->client()->persistence()->device_snapshot();
  EXPECT_EQ(snapshot->push_name, "Desk");
  EXPECT_EQ(snapshot->pairing_props->os(), "Orvo");
  EXPECT_TRUE(snapshot->pairing_props->require_full_sync());
}

TEST_F(BotTest, AnOverrideWithNothingInItLogsNothingAndChangesNothing) {
  LogCapture log("ferrule::bot");
  const auto bot = build(builder().with_device_props_override(device::PairingPropsChange{}));
  ASSERT_TRUE(bot);
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("Applying device props override"))));
  EXPECT_FALSE(bot->client()->persistence()->is_dirty()) << "no change was made to the record";
}

TEST(DevicePropsOverrideLine, AbsentMembersAndTheHistorySyncConfig) {
  EXPECT_EQ(device_props_override_line(device::PairingPropsChange{}), std::nullopt);
  device::PairingPropsChange history_only;
  history_only.history_sync_config = std::make_shared<ferrule::ferroschema::HistorySyncConfig>();
  EXPECT_EQ(device_props_override_line(history_only),
            "Applying device props override: os=none version=none platform_type=none require_full_sync=none "
            "history_sync_config=overridden");
  device::PairingPropsChange partial_version;
  auto version = std::make_shared<ferrule::ferroschema::AppVersion>();
  version->set_secondary(5);
  partial_version.version = version;
  partial_version.platform_type = 7;
  EXPECT_EQ(device_props_override_line(partial_version),
            "Applying device props override: os=none version=0.5.0 platform_type=7 require_full_sync=none "
            "history_sync_config=default");
}

TEST_F(BotTest, AStoreErrorAndABuilderErrorEndTheBuildWithTheirOwnKind) {
  store_->fail = true;
  const auto unreadable = build(builder());
  ASSERT_FALSE(unreadable);
  ASSERT_NE(unreadable.error().store_error(), nullptr);
  EXPECT_EQ(unreadable.error().message(), StoreError::validation("store unreadable").message());

  store_->fail = false;
  const auto refused = build(BotBuilder(store_, transports_, nullptr, runtime_));
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().build_error(), nullptr);
  EXPECT_EQ(refused.error().message(), "missing HTTP client");
}

TEST_F(BotTest, TheRunTaskSignalsWhenTheClientsRunHasEnded) {
  auto bot = build(builder());
  ASSERT_TRUE(bot);
  auto running = bot->start();
  EXPECT_EQ(running.client, bot->client());
  run_until([&] { return transports_->attempts >= 1; });
  EXPECT_FALSE(running.run_finished.has_value()) << "the client still runs";

  running.client->shutdown();
  run_until([&] { return running.run_finished.has_value(); });
  EXPECT_TRUE(running.run_finished.take().has_value());
}

TEST_F(BotTest, TheBuiltClientHasItsPairingSlotsServicesAndCodeNotificationHandler) {
  const auto bot = build(builder());
  ASSERT_TRUE(bot) << bot.error().message();
  const auto& client = bot->client();
  EXPECT_NE(client->pair_code_slot(), nullptr);
  EXPECT_NE(client->qr_rotation_slot(), nullptr);
  EXPECT_NE(client->stanza_router().lookup("notification"), nullptr) << "link_code_companion_reg reaches the pair-code flow";
  EXPECT_NE(std::dynamic_pointer_cast<ferrule::client::lifecycle::ClientServices>(client->lifecycle_services()), nullptr);

  const auto registry = registry_context(client);
  EXPECT_EQ(registry.client, nullptr) << "services on the client must not keep it alive";
  EXPECT_EQ(registry.store, client->store());
  ASSERT_NE(client->caches(), nullptr);
  EXPECT_EQ(registry.lid_pn, client->caches()->lid_pn) << "the registry shares the client's LID/phone-number pairs";
  EXPECT_NE(registry.topology, nullptr);
  EXPECT_NE(registry.lid_pn_lock, nullptr);
  ASSERT_TRUE(registry.now_seconds);
  EXPECT_EQ(registry.now_seconds(), ManualClock::kDefaultSystemStart.count()) << "the client's clock stamps the lists";
}

TEST_F(BotTest, TheStartLoadsTheStoredPairsAndTheRegistrySharesTheMappingsLock) {
  auto bot = build(builder());
  ASSERT_TRUE(bot) << bot.error().message();
  ASSERT_TRUE(stored_after_save(bot->client())) << "the account's row holds its pairs";
  const auto stored = run_task(io_, inner_->put_lid_mapping({.lid = "90000000000001",
                                                             .phone_number = "15551230002",
                                                             .created_at = 1'700'000'000,
                                                             .learning_source = "usync",
                                                             .updated_at = 1'700'000'000}));
  ASSERT_TRUE(stored) << stored.error().message();
  const auto pairs = bot->client()->caches()->lid_pn;
  EXPECT_FALSE(run_task(io_, ferrule::cache::lid_pn_cache::phone_for_lid(*pairs, "90000000000001")))
      << "nothing is loaded before the start";

  auto running = bot->start();
  run_until([&] { return transports_->attempts >= 1; });
  const auto phone = run_task(io_, ferrule::cache::lid_pn_cache::phone_for_lid(*pairs, "90000000000001"));
  ASSERT_TRUE(phone) << "the stored pair is in the cache before the first connect";
  EXPECT_EQ(*phone, "15551230002");
  EXPECT_TRUE(run_task(io_, pairs->is_persisted("15551230002", "90000000000001")));

  const auto registry = registry_context(bot->client());
  EXPECT_EQ(registry.lid_pn_lock, pairs->write_lock()) << "one lock orders the registry and the mapping's writers";
}

TEST_F(BotTest, AStoppedBotsClientIsFreedWithItsServices) {
  std::weak_ptr<ferrule::client::Client> weak;
  {
    auto bot = build(builder());
    ASSERT_TRUE(bot);
    weak = bot->client();
    auto running = bot->start();
    running.client->shutdown();
    run_until([&] { return running.run_finished.has_value(); });
    const auto ended = running.client->background_saver_ended();
    run_until([&] { return !ended || ended->is_fired(); });
  }
  clients_.clear();
  io_.restart();
  io_.poll();
  EXPECT_TRUE(weak.expired()) << "nothing the bot installed holds its own client";
}

TEST_F(BotTest, WithPairCodeOptionsTheStartRequestsACodeOnceConnected) {
  // The client never connects here: the pair-code task gives up after 30 s
  // and reports why, having requested nothing.
  auto events = std::make_shared<BotPairCodeEvents>();
  ferrule::client::ClientOptions config;
  config.events = ferrule::events::EventBus::create();
  config.events->subscribe(events, events->interest()).detach();
  LogCapture log("ferrule::bot");
  auto bot = build(builder()
                       .with_config(std::move(config))
                       .with_override_version({2, 3000, 1})
                       .with_pair_code_options({.phone_number = "+1 555 123 0001"}));
  ASSERT_TRUE(bot);
  auto running = bot->start();
  run_until([&] { return transports_->attempts >= 1; });
  io_.restart();
  io_.poll();  // both tasks have started: the 30 s count from here
  for (int step = 0; step < 29; ++step) {
    clock_->advance(std::chrono::seconds(1), [&] { io_.restart(); io_.poll(); });
  }
  io_.restart();
  io_.poll();
  EXPECT_TRUE(events->failures().empty()) << "still waiting for the connection";
  clock_->advance(std::chrono::seconds(1), [&] { io_.restart(); io_.poll(); });
  run_until([&] { return !events->failures().empty(); });
  EXPECT_EQ(events->failures(), std::vector<std::string>{"socket wait timed out after 30s"});
  EXPECT_THAT(log.lines(), Contains(HasSubstr("Timeout waiting for socket: socket wait timed out after 30s")));
  EXPECT_TRUE(std::holds_alternative<ferrule::pair_code::Idle>(bot->client()->pair_code_slot()->state()))
      << "nothing was requested";
  running.client->shutdown();
  run_until([&] { return running.run_finished.has_value(); });
}

}  // namespace
}  // namespace ferrule::bot
