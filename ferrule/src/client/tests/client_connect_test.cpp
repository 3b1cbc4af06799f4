// Client::connect with a scripted factory and handshake on virtual time:
// step time limits, overlapping attempts, pauses during the attempt, the
// install, what a failed attempt leaves behind, and the previous
// connection's unsaved Signal state (dropped with its uncommitted drain
// entries, never so that a counter is used twice).
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "ferrule/src/client/tests/group_sends.h"
#include "ferrule/src/client/tests/run_loop_fixture.h"

namespace ferrule::client::test {
namespace {

using namespace std::chrono_literals;
using ConnectResult = std::expected<void, ConnectError>;

class ClientConnectTest : public RunLoopFixture {};

TEST_F(ClientConnectTest, ASuccessfulAttemptInstallsTheConnectionWithoutALogin) {
  factory_->otherwise = Open::Succeed;
  client_->set_logged_in(true);
  const auto ready = client_->socket_ready().listen();
  auto done = start(client_->connect());
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(**done) << (*done)->error().chain_text();
  EXPECT_TRUE(client_->is_connected());
  EXPECT_FALSE(client_->is_connecting());
  EXPECT_FALSE(client_->is_logged_in());
  EXPECT_EQ(client_->logged_in_generation().load(), ~std::uint64_t{0});
  EXPECT_EQ(client_->transport(), factory_->transports.at(0));
  EXPECT_NE(client_->noise_socket(), nullptr);
  EXPECT_TRUE(ready->is_fired());
  EXPECT_EQ(persistence_->device_snapshot()->app_version_tertiary, 1u) << "the version step ran first";
  EXPECT_EQ(client_->version_resolution(),
            (ferrule::version::VersionResolution{ferrule::version::VersionSource::Override, {2, 3000, 1}}))
      << "the connection keeps what its version step resolved";
}

TEST_F(ClientConnectTest, AStalledTransportFailsAfterTwentySeconds) {
  factory_->script = {Open::Stall};
  auto done = start(client_->connect());
  settle();
  advance(19'999ms);
  EXPECT_FALSE(done->has_value());
  EXPECT_TRUE(client_->is_connecting());
  advance(1ms);
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(**done);
  EXPECT_EQ((*done)->error().message(), "transport connect timed out after 20s");
  EXPECT_FALSE(client_->is_connecting());
}

TEST_F(ClientConnectTest, AnOverlappingAttemptFailsAtOnceAndLeavesTheFirstAlone) {
  factory_->script = {Open::Stall};
  auto first = start(client_->connect());
  settle();
  auto second = start(client_->connect());
  settle();
  ASSERT_TRUE(second->has_value());
  ASSERT_FALSE(**second);
  EXPECT_EQ((*second)->error().message(), "client is already connected");
  EXPECT_FALSE(first->has_value());
  EXPECT_TRUE(client_->is_connecting()) << "the flag belongs to the first attempt";
  advance(20s);
  EXPECT_TRUE(first->has_value());
  EXPECT_FALSE(client_->is_connecting());
}

TEST_F(ClientConnectTest, AnAttemptWhileConnectedLeavesTheConnectionUntouched) {
  factory_->otherwise = Open::Succeed;
  auto first = start(client_->connect());
  settle();
  ASSERT_TRUE(client_->is_connected());
  auto second = start(client_->connect());
  settle();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->error().message(), "client is already connected");
  EXPECT_EQ(factory_->calls, 1);
  EXPECT_EQ(factory_->transports.at(0)->disconnects, 0);
  EXPECT_TRUE(client_->is_connected());
}

TEST_F(ClientConnectTest, APauseDuringTheHandshakeRefusesTheConnectionAndClosesTheTransport) {
  factory_->otherwise = Open::Succeed;
  on_handshake_ = [this] { client_->pause(); };
  auto done = start(client_->connect());
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(**done);
  EXPECT_EQ((*done)->error().message(), "client is paused");
  EXPECT_EQ(factory_->transports.at(0)->disconnects, 1);
  EXPECT_FALSE(client_->is_connected());
  EXPECT_EQ(client_->transport(), nullptr) << "nothing installed";
  EXPECT_FALSE(client_->take_transport_events().has_value());
}

TEST_F(ClientConnectTest, APauseThatCameAndWentStillRefusesTheAttempt) {
  factory_->otherwise = Open::Succeed;
  on_handshake_ = [this] {
    client_->pause();
    client_->resume();
  };
  auto done = start(client_->connect());
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->error().message(), "client is paused");
  EXPECT_EQ(factory_->transports.at(0)->disconnects, 1);
}

TEST_F(ClientConnectTest, AFailedHandshakeClosesTheTransportAndReportsItsError) {
  factory_->otherwise = Open::Succeed;
  handshake_failure_ = HandshakeError::timeout();
  auto done = start(client_->connect());
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(**done);
  EXPECT_EQ((*done)->error().message(), "Timed out waiting for handshake response");
  EXPECT_EQ(factory_->transports.at(0)->disconnects, 1);
  EXPECT_FALSE(client_->is_connecting());
}

TEST_F(ClientConnectTest, AVersionFailureWinsOverAnOpenedTransport) {
  auto without_version = Client::create({.runtime = runtime_,
                                          .persistence = persistence_,
                                          .transport_factory = factory_,
                                          .handshake_runner = [this](ferrule::handshake::HandshakeInput input) {
                                            return handshake(this, std::move(input));
                                          }});
  factory_->otherwise = Open::Succeed;
  auto done = start(without_version->connect());
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(**done);
  EXPECT_EQ((*done)->error().kind(), ConnectError::Kind::AppVersion);
  EXPECT_EQ(without_version->version_resolution(), std::nullopt) << "a failed resolution stores nothing";
  EXPECT_EQ(handshakes_, 0);
  settle();
  EXPECT_EQ(factory_->transports.at(0)->disconnects, 1) << "the unused transport is closed, not left open";
  without_version->shutdown();
}

TEST_F(ClientConnectTest, ACancelledAttemptStillClearsIsConnecting) {
  factory_->script = {Open::Stall};
  auto done = start(ferrule::ferrobase::runtime::with_timeout(runtime_, 5s, client_->connect()));
  settle();
  EXPECT_TRUE(client_->is_connecting());
  advance(5s);
  ASSERT_TRUE(done->has_value());
  EXPECT_FALSE(client_->is_connecting());
}

TEST_F(ClientConnectTest, ShutDownBeforeTheGateRefusesTheOpenedTransport) {
  factory_->otherwise = Open::Succeed;
  client_->shutdown();
  auto done = start(client_->connect());
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->error().message(), "client has been shut down");
  EXPECT_EQ(factory_->transports.at(0)->disconnects, 1);
  EXPECT_EQ(handshakes_, 0);
}

}  // namespace
}  // namespace ferrule::client::test

// [SECTION] the previous connection's unsaved Signal state at connect


namespace ferrule::client::test {
namespace {

/// The inbound drain as connect sees it: entries left uncommitted or not.
class LeftoverDrain final : public InboundDrain {
 public:
  Task<DrainCommit> commit_pending() override { co_return DrainCommit::Empty; }
  bool has_pending() const override { return false; }
  void flush_buffered_offline_receipts() override {}
  void drop_buffered_offline_receipts() override { ++receipts_dropped; }
  bool drop_uncommitted() override { return std::exchange(uncommitted, false); }

  bool uncommitted = false;
  int receipts_dropped = 0;
};

class ConnectSignalStateTest : public RunLoopFixture, protected GroupSends {
 protected:
  ConnectSignalStateTest() : GroupSends(9) {}

  void SetUp() override {
    RunLoopFixture::SetUp();
    factory_->otherwise = Open::Succeed;
    client_ = Client::create({.runtime = runtime_,
                              .persistence = persistence_,
                              .signal_cache = cache_,
                              .transport_factory = factory_,
                              .version_override = std::array<std::uint32_t, 3>{2, 3000, 1},
                              .handshake_runner = [this](ferrule::handshake::HandshakeInput input) {
                                return handshake(this, std::move(input));
                              }});
    TeardownSteps steps;
    steps.drain = drain_;
    steps.flush_signal_cache = [this]() -> Task<std::expected<void, std::string>> { return flush(); };
    client_->set_teardown_steps(std::move(steps));
  }


  template <class T>
  T run(Task<T> task) {
    auto out = start(std::move(task));
    settle();
    EXPECT_TRUE(out->has_value());
    return std::move(**out);
  }
  void run(Task<void> task) {
    auto out = start(wrap(std::move(task)));
    settle();
    EXPECT_TRUE(out->has_value());
  }
  static Task<bool> wrap(Task<void> task) {
    co_await std::move(task);
    co_return true;
  }

  std::uint32_t send(const std::string& name, bool persist = true) { return run(send_group_message(name, persist)); }

  std::size_t unsaved_sender_keys() { return run(cache_->stats()).sender_key_dirty; }

  void connect_once() {
    auto connected = run(client_->connect());
    ASSERT_TRUE(connected) << connected.error().chain_text();
  }

  std::shared_ptr<LeftoverDrain> drain_ = std::make_shared<LeftoverDrain>();
};

TEST_F(ConnectSignalStateTest, WithoutUncommittedEntriesTheUnsavedStateIsKept) {
  for (int i = 0; i < 3; ++i) send("g1::me");
  ASSERT_GT(unsaved_sender_keys(), 0u);
  connect_once();
  EXPECT_GT(unsaved_sender_keys(), 0u) << "nothing dropped";
  EXPECT_EQ(drain_->receipts_dropped, 1);
}

TEST_F(ConnectSignalStateTest, DroppedStateNeverReusesAnIterationAfterMoreSendsThanOneReservation) {
  std::uint32_t highest = 0;
  for (int i = 0; i < 150; ++i) highest = std::max(highest, send("g1::me"));
  ASSERT_EQ(highest, 149u);
  ASSERT_GT(unsaved_sender_keys(), 0u) << "the last sends are not stored";
  drain_->uncommitted = true;
  connect_once();
  EXPECT_EQ(unsaved_sender_keys(), 0u) << "dropped with the uncommitted entries";
  EXPECT_GT(send("g1::me"), highest);
}

TEST_F(ConnectSignalStateTest, AReservationNotStoredYetIsWrittenInsteadOfDropped) {
  std::uint32_t highest = 0;
  for (int i = 0; i < 64; ++i) highest = std::max(highest, send("g1::me"));
  highest = std::max(highest, send("g1::me", /*persist=*/false));
  ASSERT_TRUE(cache_->sender_keys_need_prompt_write());
  const auto flushes_before = flushes_;
  drain_->uncommitted = true;
  connect_once();
  EXPECT_EQ(flushes_, flushes_before + 1) << "written, not dropped";
  EXPECT_GT(send("g1::me"), highest);
}

}  // namespace
}  // namespace ferrule::client::test
