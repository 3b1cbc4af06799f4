// The client builder against a real protocol store: the order of its input
// checks, the saver interval, the pending-inbound probe of the durability
// hook (also against a store that loses the row), and what a built client
// carries.
#include "ferrule/src/client/builder/client_builder.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/src/client/builder/durability_probe.h"
#include "ferrule/src/signal_flush/flush_state.h"
#include "ferrule/src/signal_flush/signal_flush.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/run_task.h"
#include "testkit/support/temp_dir.h"
#include "ferrule/http_clients/http-client/testing/no_http_client.h"
#include "testkit/localservice/no_transport_factory.h"

namespace ferrule::client::builder {
namespace {

using ferrule::http_clients::http_client::testing::NoHttpClient;
namespace sqlite_testing = ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreBackend;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend;
using ferrule::ferrobase::support::ManualClock;
using ferrule::store::persistence_manager::PersistenceManager;
using testkit::support::run_task;
using testkit::support::TempDir;
using Kind = ClientBuildError::Kind;

/// The real store, with the pending-inbound calls counted; it can lose the
/// probe row (answering nothing) or fail its first write.
class ProbedStore final : public ForwardingStoreBackend {
 public:
  explicit ProbedStore(std::shared_ptr<StoreBackend> inner) : ForwardingStoreBackend(std::move(inner)) {}

  StoreTask<void> store_pending_inbound(std::string chat, std::string sender, std::string id, Bytes message) override {
    ++calls;
    ids.push_back(id);
    chats.push_back(chat);
    if (fail_store) return fail();
    return inner_->store_pending_inbound(std::move(chat), std::move(sender), std::move(id), std::move(message));
  }
  StoreTask<std::optional<Bytes>> get_pending_inbound(std::string chat, std::string sender, std::string id) override {
    ++calls;
    if (lose_rows) return nothing();
    return inner_->get_pending_inbound(std::move(chat), std::move(sender), std::move(id));
  }
  StoreTask<void> delete_pending_inbound(std::string chat, std::string sender, std::string id) override {
    ++calls;
    return inner_->delete_pending_inbound(std::move(chat), std::move(sender), std::move(id));
  }

  std::atomic<int> calls = 0;
  std::vector<std::string> ids;
  std::vector<std::string> chats;
  bool lose_rows = false;
  bool fail_store = false;

 private:
  static StoreTask<void> fail() { co_return std::unexpected(StoreError::validation("disk full")); }
  static StoreTask<std::optional<Bytes>> nothing() { co_return std::optional<Bytes>{}; }
};

class ClientBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inner_ = sqlite_testing::open_store(io_, sqlite_testing::file_config(dir_.path() / "session.db"));
    ASSERT_NE(inner_, nullptr);
    store_ = std::make_shared<ProbedStore>(inner_);
    auto opened = run_task(io_, PersistenceManager::open(store_, clock_));
    ASSERT_TRUE(opened) << opened.error().message();
    manager_ = *opened;
  }
  void TearDown() override {
    // The saver of a built client ends with the client's shutdown signal,
    // after its final flush.
    for (const auto& client : built_) {
      client->shutdown_signal().fire();
      if (const auto ended = client->background_saver_ended()) run_until([&] { return ended->is_fired(); });
    }
    pool_.join();
  }

  /// Runs the context until `done` holds; fails past a generous limit.
  void run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(100));
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the awaited event never came";
    }
  }

  /// A builder with every required part.
  ClientBuilder complete() {
    return ClientBuilder()
        .with_runtime(runtime_)
        .with_persistence_manager(manager_)
        .with_transport_factory(std::make_shared<testkit::localservice::NoTransportFactory>())
        .with_http_client(std::make_shared<NoHttpClient>());
  }

  std::expected<std::shared_ptr<Client>, ClientBuildError> build(ClientBuilder builder) {
    auto built = run_task(io_, std::move(builder).build());
    if (built) built_.push_back(*built);
    return built;
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<AsyncRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), *clock_, pool_.get_executor());
  std::shared_ptr<StoreBackend> inner_;
  std::shared_ptr<ProbedStore> store_;
  std::shared_ptr<PersistenceManager> manager_;
  std::vector<std::shared_ptr<Client>> built_;
};

TEST_F(ClientBuilderTest, TheFirstMissingRequiredPartIsReportedAndNothingIsTouched) {
  const auto transport = std::make_shared<testkit::localservice::NoTransportFactory>();
  const auto http_client = std::make_shared<NoHttpClient>();
  struct Case {
    bool runtime, manager, transport, http;
    Kind expected;
  };
  const Case cases[] = {
      {false, false, true, true, Kind::MissingRuntime},
      {false, true, false, false, Kind::MissingRuntime},
      {true, false, false, true, Kind::MissingPersistenceManager},
      {true, true, false, false, Kind::MissingTransportFactory},
      {true, true, true, false, Kind::MissingHttpClient},
  };
  for (const auto& c : cases) {
    ClientBuilder builder;
    if (c.runtime) builder = std::move(builder).with_runtime(runtime_);
    if (c.manager) builder = std::move(builder).with_persistence_manager(manager_);
    if (c.transport) builder = std::move(builder).with_transport_factory(transport);
    if (c.http) builder = std::move(builder).with_http_client(http_client);
    // The hook would make a complete builder probe the store.
    builder = std::move(builder).with_inbound_durability_hook(std::make_shared<InboundDurabilityHook>());
    const auto built = build(std::move(builder));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), ClientBuildError::of(c.expected));
  }
  EXPECT_EQ(ClientBuildError::of(Kind::MissingRuntime).message(), "missing async runtime");
  EXPECT_EQ(store_->calls, 0) << "a failed check touches no store";
}

TEST_F(ClientBuilderTest, AZeroSaverIntervalIsRefusedAndOneNanosecondIsAccepted) {
  const auto refused = build(complete().with_background_saver_interval(std::chrono::nanoseconds(0)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "background saver interval must be greater than zero");

  const auto accepted = build(complete().with_background_saver_interval(std::chrono::nanoseconds(1)));
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ((*accepted)->background_saver_period(), std::chrono::nanoseconds(1));
}

TEST_F(ClientBuilderTest, WithoutAnIntervalNoSaverRunsAndChangesWaitForAnExplicitFlush) {
  const auto built = build(complete());
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->background_saver_period(), std::nullopt);
  run_task(io_, manager_->modify_device(ferrule::ferrobase::store::device::SetPushName{"Ivy"}));
  io_.restart();
  io_.poll();
  EXPECT_TRUE(manager_->is_dirty()) << "nothing saves the record on its own";
}

TEST_F(ClientBuilderTest, ABuiltSaverWritesAChangeAndEndsWithTheClientsShutdown) {
  const auto built = build(complete().with_background_saver_interval(std::chrono::seconds(30)));
  ASSERT_TRUE(built);
  EXPECT_FALSE((*built)->install_background_saver(std::chrono::seconds(1), nullptr)) << "the saver slot is once-only";
  EXPECT_EQ((*built)->background_saver_period(), std::chrono::seconds(30));
  run_task(io_, manager_->modify_device(ferrule::ferrobase::store::device::SetPushName{"Ivy"}));
  run_until([&] { return !manager_->is_dirty(); });
  ASSERT_TRUE(run_task(io_, manager_->flush())) << "waits for the saver's save to end";
  const auto stored = run_task(io_, inner_->load_device_data());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->push_name, "Ivy");

  const auto ended = (*built)->background_saver_ended();
  ASSERT_NE(ended, nullptr);
  EXPECT_FALSE(ended->is_fired());
  run_task(io_, manager_->modify_device(ferrule::ferrobase::store::device::SetPushName{"Jo"}));
  (*built)->shutdown_signal().fire();
  run_until([&] { return ended->is_fired(); });
  const auto final_state = run_task(io_, inner_->load_device_data());
  ASSERT_TRUE(final_state && *final_state);
  EXPECT_EQ((*final_state)->push_name, "Jo") << "the shutdown's final flush wrote the last change";
}

TEST_F(ClientBuilderTest, WithoutADurabilityHookTheStoreIsNotProbed) {
  ASSERT_TRUE(build(complete()));
  EXPECT_EQ(store_->calls, 0);
  EXPECT_EQ(built_.back()->inbound_durability_hook(), nullptr);
}

TEST_F(ClientBuilderTest, TheProbeRoundTripsOneRowAndLeavesNothingBehind) {
  const auto hook = std::make_shared<InboundDurabilityHook>();
  const auto built = build(complete().with_inbound_durability_hook(hook));
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(store_->calls, 3);
  ASSERT_EQ(store_->ids.size(), 1U);
  EXPECT_EQ(store_->chats.front(), "0@u.zaravuzu.net");
  EXPECT_TRUE(store_->ids.front().starts_with("__wa_durability_probe_")) << store_->ids.front();
  const auto left = run_task(io_, inner_->get_pending_inbound(kDurabilityProbeJid, kDurabilityProbeJid,
                                                              store_->ids.front()));
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, std::nullopt) << "the probe row is removed";
  EXPECT_EQ((*built)->inbound_durability_hook(), hook);
  EXPECT_FALSE((*built)->install_inbound_durability_hook(std::make_shared<InboundDurabilityHook>()))
      << "the hook slot is once-only";
  EXPECT_EQ((*built)->inbound_durability_hook(), hook);
}

TEST_F(ClientBuilderTest, AStoreThatLosesTheProbeRowFailsTheBuild) {
  store_->lose_rows = true;
  const auto built = build(complete().with_inbound_durability_hook(std::make_shared<InboundDurabilityHook>()));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(),
            "the configured backend does not support the inbound durability hook: pending-inbound buffer did not "
            "round-trip");
}

TEST_F(ClientBuilderTest, AStoreErrorOfTheProbeCarriesItsText) {
  store_->fail_store = true;
  const auto built = build(complete().with_inbound_durability_hook(std::make_shared<InboundDurabilityHook>()));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), Kind::DurabilityHookUnsupported);
  EXPECT_EQ(built.error().text(), StoreError::validation("disk full").message());
  EXPECT_EQ(store_->calls, 1) << "nothing is read after a failed write";
}

TEST(DurabilityProbeId, TheCounterTellsProbesWithEqualRandomNumbersApart) {
  const unsigned __int128 big = (static_cast<unsigned __int128>(0xFFFFFFFFFFFFFFFFULL) << 64) | 0xFFFFFFFFFFFFFFFFULL;
  EXPECT_EQ(durability_probe_id(big, 3), "__wa_durability_probe_340282366920938463463374607431768211455_3__");
  EXPECT_EQ(durability_probe_id(0, 0), "__wa_durability_probe_0_0__");
  EXPECT_NE(durability_probe_id(42, 0), durability_probe_id(42, 1));
  const auto first = next_durability_probe_id();
  const auto second = next_durability_probe_id();
  EXPECT_NE(first, second);
}

TEST_F(ClientBuilderTest, TheBuiltClientWritesItsSignalCacheThroughTheCoalescedFlush) {
  const auto built = build(complete());
  ASSERT_TRUE(built);
  const auto& client = *built;
  ASSERT_NE(client->signal_cache(), nullptr);
  ASSERT_NE(client->signal_flush_host(), nullptr);
  ASSERT_NE(client->msg_secret_buffer(), nullptr);
  run_task(io_, client->signal_cache()->put_session("alice.0", ferrule::ferrobase::store::testing::make_record(7)));
  const auto stored = [&] {
    auto read = run_task(io_, inner_->get_session("alice.0"));
    EXPECT_TRUE(read) << read.error().to_string();
    return read && read->has_value();
  };
  ASSERT_FALSE(stored());

  client->schedule_signal_flush();
  io_.restart();
  io_.poll();  // the flush task starts and waits for its delay
  clock_->advance(ferrule::signal_flush::kPassDelay, [&] {
    io_.restart();
    io_.poll();
  });
  run_until([&] { return !ferrule::signal_flush::is_running(client->signal_flush_host()->flush_slot().state.load()); });
  EXPECT_TRUE(stored()) << "the pass wrote the cache to the client's store";
}

TEST_F(ClientBuilderTest, TheClientCarriesItsPartsCachesVersionAndAbCodes) {
  const auto transport = std::make_shared<testkit::localservice::NoTransportFactory>();
  const auto http_client = std::make_shared<NoHttpClient>();
  ferrule::cache::ClientCacheConfig caches;
  caches.session_lock_capacity = 7;
  caches.sender_key_device_limit = {42, ferrule::cache::CacheDuration{60, 0}};
  caches.device_resolution_capacity = 9;
  const auto built = build(ClientBuilder()
                               .with_runtime(runtime_)
                               .with_persistence_manager(manager_)
                               .with_transport_factory(transport)
                               .with_http_client(http_client)
                               .with_cache_config(caches)
                               .with_override_version({2, 3000, 1015})
                               .with_ab_prop_overrides({101})
                               .with_ab_prop_overrides({202}));
  ASSERT_TRUE(built);
  const auto& client = *built;
  EXPECT_EQ(client->persistence(), manager_);
  EXPECT_EQ(client->store(), manager_->backend());
  EXPECT_EQ(client->transport_factory(), transport);
  EXPECT_EQ(client->http_client(), http_client);
  EXPECT_EQ(client->version_override(), (std::array<std::uint32_t, 3>{2, 3000, 1015}));
  ASSERT_NE(client->caches(), nullptr);
  const auto& cache_set = *client->caches();
  EXPECT_EQ(cache_set.session_locks.options().max_capacity, 7u);
  // The sender-key caches come with the others, from the same settings,
  // and the maintenance sweep can reach them.
  ASSERT_NE(cache_set.sender_keys, nullptr);
  const auto& sender_key_devices = cache_set.sender_keys->sender_key_devices().table().options();
  EXPECT_EQ(sender_key_devices.max_capacity, 42u);
  EXPECT_EQ(sender_key_devices.time_to_idle, (ferrule::cache::CacheDuration{60, 0}));
  EXPECT_FALSE(sender_key_devices.time_to_live.has_value());
  EXPECT_EQ(cache_set.sender_keys->skdm_target_cache().options().max_capacity, 9u);
  EXPECT_NE(cache_set.purge_sender_keys, nullptr);
  EXPECT_EQ(cache_set.group_routing.built(), nullptr) << "the group cache waits for its first use";
  EXPECT_FALSE(client->install_caches(std::make_shared<ferrule::cache::ClientCaches>(
      ferrule::cache::build_client_caches(ferrule::cache::ClientCacheConfig{}))))
      << "the cache slot is once-only";

  ASSERT_NE(client->ab_props(), nullptr);
  using ferrule::ferrobase::store::ab_props::AbProp;
  using ferrule::ferrobase::store::ab_props::AnswerKind;
  run_task(io_, client->ab_props()->begin_generation(1));
  std::vector<AbProp> answer{{101, "1"}, {202, "2"}, {303, "3"}};
  const auto applied = run_task(io_, client->ab_props()->apply_answer(1, std::move(answer), AnswerKind::Full));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->size(), 2U) << "only the registered codes are kept";
  EXPECT_TRUE(applied->contains(101));
  EXPECT_TRUE(applied->contains(202));
}

}  // namespace
}  // namespace ferrule::client::builder
