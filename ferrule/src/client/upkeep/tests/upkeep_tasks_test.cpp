// The periodic store tasks: what one expiry pass deletes and keeps, the
// daily upkeep's generation check and quiet shutdown, the maintenance, and
// the schedule kept by time across connections.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/client/upkeep/tests/recording_store.h"
#include "ferrule/src/client/upkeep/upkeep_tasks.h"

namespace ferrule::client::upkeep::test {
namespace {

using namespace std::chrono_literals;
using ferrule::client::test::ClientFixture;
using ferrule::ferrobase::history_sync::MsgSecretPolicy;
using ferrule::ferrobase::support::GeneralError;
using LogCapture = ferrule::client::test::DebugLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using Call = RecordingStore::Call;
using VoidResult = std::expected<void, GeneralError>;

/// 2026-01-01T00:00:00Z, the manual clock's wall time at start.
constexpr std::int64_t kStartSeconds = 1'767'225'600;

class UpkeepTest : public ClientFixture {
 protected:
  /// A client over the recording store, built with `options` (runtime and store filled in).
  std::shared_ptr<Client> make_client(ClientOptions options = {}) {
    options.runtime = runtime_;
    options.store = store_;
    auto made = Client::create(std::move(options));
    made->begin_run();
    return made;
  }

  /// Runs `task` to its end (it must not wait on the clock).
  void run(Task<void> task) {
    auto done = start(finished(std::move(task)));
    settle();
    ASSERT_TRUE(done->has_value()) << "the task did not finish";
  }
  void run_pass(const std::shared_ptr<Client>& client, bool include_pending_inbound) {
    run(expire_store_rows(client, include_pending_inbound));
  }

  std::shared_ptr<RecordingStore> store_ = std::make_shared<RecordingStore>();

 private:
  static Task<bool> finished(Task<void> task) {
    co_await std::move(task);
    co_return true;
  }
};

TEST_F(UpkeepTest, CutoffSubtractionSaturates) {
  EXPECT_EQ(saturating_cutoff(1000, 10), 990);
  EXPECT_EQ(saturating_cutoff(std::numeric_limits<std::int64_t>::min() + 5, 10),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_cutoff(std::numeric_limits<std::int64_t>::max(), -10),
            std::numeric_limits<std::int64_t>::max());
}

TEST_F(UpkeepTest, PassWithoutRetentionKeepsSentMessagesAndPendingInbound) {
  const auto client = make_client({.sent_message_retention = 0});
  run_pass(client, /*include_pending_inbound=*/true);
  EXPECT_THAT(store_->calls,
              ElementsAre(Call{"base_keys", kStartSeconds - 3600}, Call{"msg_secrets", kStartSeconds}));
}

TEST_F(UpkeepTest, PassWithRetentionDeletesOlderSentMessages) {
  const auto client = make_client({.sent_message_retention = 86'400});
  advance(10s);
  run_pass(client, /*include_pending_inbound=*/false);
  EXPECT_THAT(store_->calls, ElementsAre(Call{"sent_messages", kStartSeconds + 10 - 86'400},
                                         Call{"base_keys", kStartSeconds + 10 - 3600},
                                         Call{"msg_secrets", kStartSeconds + 10}));
}

TEST_F(UpkeepTest, PendingInboundMessagesAreNeverDeletedByAnyPass) {
  // Decrypted messages that still wait for their save are the user's: a
  // periodic pass keeps them whatever their age, like the start-up pass.
  const auto client = make_client({.sent_message_retention = 60});
  advance(std::chrono::hours(24 * 30));
  run_pass(client, /*include_pending_inbound=*/true);
  run_pass(client, /*include_pending_inbound=*/false);
  EXPECT_EQ(store_->count("pending_inbound"), 0u);
  EXPECT_EQ(store_->count("sent_messages"), 2u);
}

struct PolicyCase {
  const char* name;
  MsgSecretPolicy policy;
  bool prunes;
};

class UpkeepPolicyTest : public UpkeepTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(UpkeepPolicyTest, MessageSecretsArePrunedUnlessThePolicyKeepsThemForever) {
  const auto client = make_client({.msg_secret_policy = GetParam().policy});
  store_->secrets_deleted = 3;
  LogCapture log("Client/Keepalive");
  run_pass(client, true);
  EXPECT_EQ(store_->count("msg_secrets"), GetParam().prunes ? 1u : 0u);
  const bool logged = std::ranges::count(log.lines(), std::string("debug Pruned 3 expired msg_secrets")) == 1;
  EXPECT_EQ(logged, GetParam().prunes);
}

INSTANTIATE_TEST_SUITE_P(Policies, UpkeepPolicyTest,
                         ::testing::Values(PolicyCase{"managed", MsgSecretPolicy::Managed, true},
                                           PolicyCase{"bot_only", MsgSecretPolicy::BotOnly, true},
                                           PolicyCase{"full", MsgSecretPolicy::Full, false},
                                           PolicyCase{"disabled", MsgSecretPolicy::Disabled, true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(UpkeepTest, PassThatDeletesNoSecretsWritesNothing) {
  const auto client = make_client();
  LogCapture log("Client/Keepalive");
  run_pass(client, true);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(UpkeepTest, EveryStepRunsAndWarnsWhenTheOnesBeforeItFail) {
  const auto client = make_client({.sent_message_retention = 60});
  store_->fail_all = true;
  LogCapture log("Client/Keepalive");
  run_pass(client, true);
  EXPECT_EQ(store_->calls.size(), 3u);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("warning Sent message cleanup error: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warning Base key cleanup error: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("warning msg_secrets cleanup error: ")) << lines[2];
}

TEST_F(UpkeepTest, MaintenanceFailureWarns) {
  store_->fail_all = true;
  LogCapture log("Client/Keepalive");
  run(store_maintenance_task(store_));
  EXPECT_EQ(store_->count("maintenance"), 1u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with("warning Storage maintenance error: ")) << log.lines()[0];
}

/// Upkeep hooks that record their calls and fail when told to.
struct HookRecord {
  std::vector<std::string> calls;
  bool fail = false;
};

UpkeepHooks recording_hooks(std::shared_ptr<HookRecord> record) {
  UpkeepHooks hooks;
  hooks.rotate_signed_pre_key = [record](std::shared_ptr<Client>) -> Task<VoidResult> {
    record->calls.push_back("rotate");
    if (record->fail) co_return std::unexpected(GeneralError::msg("no key"));
    co_return VoidResult{};
  };
  hooks.prune_tc_tokens = [record](std::shared_ptr<Client>) -> Task<VoidResult> {
    record->calls.push_back("prune");
    if (record->fail) co_return std::unexpected(GeneralError::msg("locked"));
    co_return VoidResult{};
  };
  hooks.cache_sweeps.push_back([record] { record->calls.push_back("sweep"); });
  return hooks;
}

TEST_F(UpkeepTest, DailyUpkeepAfterAReconnectSkipsTheRotationButPrunesTokens) {
  auto record = std::make_shared<HookRecord>();
  const auto client = make_client({.upkeep_hooks = recording_hooks(record)});
  run(daily_upkeep(client, client->connection_generation()));
  EXPECT_THAT(record->calls, ElementsAre("rotate", "prune"));
  record->calls.clear();
  const auto started_for = client->connection_generation();
  client->advance_generation();
  run(daily_upkeep(client, started_for));
  EXPECT_THAT(record->calls, ElementsAre("prune"));
}

TEST_F(UpkeepTest, DailyUpkeepWarnsOnlyWhileRunningWithoutAnExpectedDisconnect) {
  auto record = std::make_shared<HookRecord>();
  record->fail = true;
  const auto client = make_client({.upkeep_hooks = recording_hooks(record)});
  {
    LogCapture log("Client/Keepalive");
    run(daily_upkeep(client, client->connection_generation()));
    EXPECT_THAT(log.lines(), ElementsAre("warning Signed pre-key rotation check failed: no key",
                                         "warning Failed to prune expired tc_tokens: locked"));
  }
  client->set_expected_disconnect(true);
  LogCapture quiet("Client/Keepalive");
  run(daily_upkeep(client, client->connection_generation()));
  EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(UpkeepTest, DueTasksStartByTimeSinceTheirLastStart) {
  auto record = std::make_shared<HookRecord>();
  const auto client = make_client({.upkeep_hooks = recording_hooks(record)});
  auto due = start_due_tasks(client);
  EXPECT_FALSE(due.expiry_and_sweep || due.maintenance || due.daily)
      << "nothing is due at the client's creation";
  advance(kExpiryInterval - 1s);
  due = start_due_tasks(client);
  EXPECT_FALSE(due.expiry_and_sweep);
  advance(1s);
  due = start_due_tasks(client);
  settle();
  EXPECT_TRUE(due.expiry_and_sweep);
  EXPECT_FALSE(due.maintenance);
  EXPECT_EQ(store_->count("base_keys"), 1u);
  EXPECT_THAT(record->calls, ElementsAre("sweep"));
  due = start_due_tasks(client);
  EXPECT_FALSE(due.expiry_and_sweep) << "claimed once per interval";

  advance(kMaintenanceInterval);
  due = start_due_tasks(client);
  settle();
  EXPECT_TRUE(due.maintenance);
  EXPECT_EQ(store_->count("maintenance"), 1u);
  advance(kDailyUpkeepInterval);
  due = start_due_tasks(client);
  settle();
  EXPECT_TRUE(due.daily);
  EXPECT_THAT(record->calls, Contains("rotate"));
}

}  // namespace
}  // namespace ferrule::client::upkeep::test
