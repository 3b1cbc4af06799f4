#include "ferrule/src/client/lifecycle/post_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::client::lifecycle::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

class PostLoginTest : public LifecycleFixture {
 protected:
  /// Runs the <success> seam on a fresh connection (not logged in yet) and
  /// answers the active-mode request.
  std::uint64_t log_in(std::optional<Jid> lid = own_lid()) {
    client_->set_logged_in(false);
    auto generation = start(on_login_success(client_, services_, std::move(lid)));
    settle();
    EXPECT_TRUE(generation->has_value() && generation->value().has_value());
    EXPECT_TRUE(answer("active", "result", {NodeBuilder("active").build()}));
    return generation->value_or(std::nullopt).value_or(0);
  }
  void arm_gate() { services_->bootstrap_gate().store(1); }
};

TEST_F(PostLoginTest, ReachesConnectedWhenTheCriticalSyncAnswersAnError) {
  arm_gate();
  services_->sync = std::unexpected(unavailable("app-state sync"));
  DebugLog accessors("ferrule::client::accessors");
  const auto generation = log_in();
  EXPECT_EQ(generation, 1u);
  EXPECT_EQ(connected_->connected, 1) << "the sequence reaches Connected despite the failed sync";
  EXPECT_THAT(services_->calls, Contains("sync critical_block, critical_unblock_low"));
  EXPECT_THAT(services_->calls, Contains("non-critical [critical_block, critical_unblock_low] fatal=0"));
  EXPECT_THAT(services_->calls, Contains("publish incomplete"));
  EXPECT_THAT(accessors.lines(),
              Contains("warning Failed critical app state sync: app-state sync is not available in this client"));
  EXPECT_EQ(services_->bootstrap_gate().load(), (generation << 1U) | 1U) << "the gate stays armed for this login";
  ASSERT_EQ(services_->sync_options.size(), 1u);
  EXPECT_EQ(services_->sync_options[0].generation, generation);
  EXPECT_EQ(services_->sync_options[0].deadline, clock_.now() + 180s);
  // The background queries and the login checks were started.
  EXPECT_EQ(written_with_child("props").size(), 1u);
  EXPECT_EQ(written_with_child("privacy").size(), 1u);
  EXPECT_THAT(services_->calls, Contains("rotate"));
}

TEST_F(PostLoginTest, CorrectsTheLidAndCountsTheLogin) {
  Jid new_lid = own_lid();
  new_lid.user = ferrule::ferrobase::binary::CompactText("111");
  DebugLog log("ferrule::client::node_io");
  (void)log_in(new_lid);
  const auto device = persistence_->device_snapshot();
  EXPECT_EQ(device->lid, new_lid);
  EXPECT_EQ(device->login_counter, 1u);
  EXPECT_THAT(log.lines(),
              Contains("debug Updating LID from server to '" + ferrule::handlers::redacted_jid(new_lid) + "'"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("111@"), std::string::npos) << "never in clear: " << line;

  // The same LID again (or none) changes nothing and logs nothing.
  DebugLog again("ferrule::client::node_io");
  (void)log_in(new_lid);
  (void)log_in(std::nullopt);
  EXPECT_EQ(persistence_->device_snapshot()->login_counter, 3u);
  for (const auto& line : again.lines()) EXPECT_EQ(line.find("Updating LID"), std::string::npos) << line;
}

TEST_F(PostLoginTest, ClearGateAndAPushNameSendPresenceInsteadOfSyncing) {
  DebugLog log("ferrule::client::node_io");
  (void)log_in();
  EXPECT_THAT(services_->calls, Contains("presence"));
  EXPECT_THAT(services_->calls, Not(Contains("sync critical_block, critical_unblock_low")));
  EXPECT_EQ(connected_->connected, 1);
  EXPECT_THAT(log.lines(), Contains("debug Initial presence sent successfully."));
}

TEST_F(PostLoginTest, EmptyPushNameRunsTheSyncAndSendsNoPresence) {
  auto unnamed = paired_device();
  unnamed.push_name.clear();
  persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
      store_, unnamed, std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
  client_ = Client::create({.runtime = runtime_, .events = bus_, .persistence = persistence_, .ab_props = props_,
                            .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
  connect_client();
  services_->sync = SyncReport{.completed = {Collection::CriticalBlock, Collection::CriticalUnblockLow}};
  (void)log_in();
  EXPECT_THAT(services_->calls, Contains("sync critical_block, critical_unblock_low"));
  EXPECT_THAT(services_->calls, Not(Contains("presence")));
  EXPECT_THAT(services_->calls, Not(Contains("publish incomplete")));
  EXPECT_THAT(services_->calls, Contains("non-critical [] fatal=0"));
  EXPECT_EQ(services_->bootstrap_gate().load(), 0u) << "a complete sync leaves a clear gate clear";
  EXPECT_EQ(connected_->connected, 1);
}

TEST_F(PostLoginTest, WaitsForTheSharedAppStateKeyAtMostTenSeconds) {
  arm_gate();
  services_->key_present = false;
  services_->key_event = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  (void)log_in();
  EXPECT_THAT(services_->calls, Not(Contains("sync critical_block, critical_unblock_low")));
  advance(10s - 1ms);
  EXPECT_THAT(services_->calls, Not(Contains("sync critical_block, critical_unblock_low")));
  advance(1ms);
  EXPECT_THAT(services_->calls, Contains("sync critical_block, critical_unblock_low"));

  // A key that arrives ends the wait at once.
  services_->calls.clear();
  services_->key_event = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  (void)log_in();
  EXPECT_THAT(services_->calls, Not(Contains("sync critical_block, critical_unblock_low")));
  services_->key_event->fire();
  settle();
  EXPECT_THAT(services_->calls, Contains("sync critical_block, critical_unblock_low"));
}

TEST_F(PostLoginTest, SyncAnsweringBeforeTheWatchdogAbortsIt) {
  arm_gate();
  services_->sync_gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  (void)log_in();
  advance(179s);
  services_->sync_gate->fire();
  settle();
  EXPECT_EQ(connected_->connected, 1);
  advance(5s);
  EXPECT_THAT(services_->calls, Not(Contains("reconnect")));
  EXPECT_EQ(clock_.pending_waits(), 0u) << "the aborted watchdog leaves no sleep behind";
}

TEST_F(PostLoginTest, SilentSyncMakesTheWatchdogReconnectAndALateAnswerPublishesNothing) {
  arm_gate();
  services_->sync_gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  DebugLog app_state("Client/AppState");
  (void)log_in();
  advance(180s);
  EXPECT_THAT(services_->calls, Contains("reconnect"));
  EXPECT_TRUE(client_->expected_disconnect());
  EXPECT_THAT(app_state.lines(),
              Contains("warning Critical app state sync produced no answer within 180s. Reconnecting to retry."));
  advance(1s);
  services_->sync_gate->fire();
  settle();
  EXPECT_THAT(app_state.lines(),
              Contains("debug Critical app state sync answered after the watchdog fired; leaving the reconnect to it"));
  EXPECT_EQ(connected_->connected, 0);
  EXPECT_THAT(services_->calls, Not(Contains("non-critical [] fatal=0")));
}

TEST_F(PostLoginTest, WatchdogOfARetiredGenerationNeitherLogsNorReconnects) {
  arm_gate();
  services_->sync_gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  (void)log_in();
  (void)client_->advance_generation();  // a newer login
  advance(180s);
  EXPECT_THAT(services_->calls, Not(Contains("reconnect")));
}

TEST_F(PostLoginTest, ANewerLoginRetiresTheRunningSequenceAtItsNextGuard) {
  DebugLog log("ferrule::client::node_io");
  auto first = start(on_login_success(client_, services_, own_lid()));
  settle();  // the first sequence waits for its active-mode answer
  (void)client_->advance_generation();
  EXPECT_TRUE(answer("active", "result", {NodeBuilder("active").build()}));
  EXPECT_THAT(log.lines(), Contains("debug Post-login task cancelled: connection generation changed"));
  EXPECT_EQ(connected_->connected, 0);
  EXPECT_TRUE(written_with_child("props").empty()) << "no background queries for a retired login";
}

TEST_F(PostLoginTest, ClosedConnectionEndsTheSequenceBeforeItsFirstRequest) {
  client_->set_connected(false);
  DebugLog log("ferrule::client::node_io");
  auto first = start(on_login_success(client_, services_, own_lid()));
  settle();
  EXPECT_THAT(log.lines(),
              Contains("debug Skipping post-login init: connection closed (likely pairing phase reconnect)"));
  EXPECT_TRUE(sink_->written.empty());
  EXPECT_EQ(persistence_->device_snapshot()->login_counter, 1u) << "the login is still counted";
}

TEST_F(PostLoginTest, FailedActiveRequestIsWarnedOnlyWhileTheClientMeansToStay) {
  struct Case {
    bool expected_disconnect;
    bool warned;
  };
  for (const auto test : {Case{false, true}, Case{true, false}}) {
    client_->set_expected_disconnect(test.expected_disconnect);
    DebugLog log("ferrule::client::node_io");
    auto generation = start(on_login_success(client_, services_, own_lid()));
    settle();
    if (test.expected_disconnect) {
      // The <success> seam ignores a login while a disconnect is expected;
      // run the sequence itself.
      auto sequence = start(post_login_sequence(own_lid(), client_->connection_generation(), client_, services_));
      settle();
    }
    EXPECT_TRUE(answer("active", "result", {NodeBuilder("passive").build()}));
    const auto lines = log.lines();
    const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("warning Failed to send post-connect active IQ: ParseError");
    });
    EXPECT_EQ(logged, test.warned) << test.expected_disconnect;
  }
}

}  // namespace
}  // namespace ferrule::client::lifecycle::test
