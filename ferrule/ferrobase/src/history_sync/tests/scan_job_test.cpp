// The blob scan and the recovery-payload decode as jobs on a real blocking
// pool: each job sends exactly one result, errors included.
#include "ferrule/ferrobase/src/history_sync/scan_job.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferrobase/src/history_sync/recovery_payload.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders
using support::Task;

class BlockingJobTest : public ::testing::Test {
 protected:
  void TearDown() override { pool_.join(); }

  /// Submits `job` to the pool (through `run`) and waits for its one reply.
  template <class Result, class Job, class Run>
  std::optional<Result> run_job(Job job, runtime::OneShotReceiver<Result> answer, Run run) {
    runtime_->submit_blocking([job = std::move(job), run]() mutable { run(std::move(job)); });
    std::optional<Result> result;
    testkit::support::run_task(io_, wait_for(std::move(answer), result));
    return result;
  }

  template <class Result>
  static Task<void> wait_for(runtime::OneShotReceiver<Result> answer, std::optional<Result>& out) {
    static_cast<void>(co_await answer.wait());
    out = answer.take();
  }

  HistoryMsgSecretSink sink() const {
    return HistoryMsgSecretSink(MsgSecretPolicy::Full, true, 1'800'000'000, {}, std::nullopt, std::nullopt);
  }

  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{2};
  support::ManualClock clock_;
  std::shared_ptr<runtime::AsioRuntime> runtime_ =
      std::make_shared<runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
};

std::string one_conversation_with_secret() {
  ferroschema::HistorySyncMessage entry;
  entry.mutable_message()->mutable_key()->set_id("ID");
  entry.mutable_message()->set_message_secret(secret_of('s'));
  return len_field(2, len_field(1, jid_text("5550002", JidServer::Pn)) + len_field(2, entry.SerializePartialAsString()));
}

TEST_F(BlockingJobTest, AScanJobSendsTheSummaryAndTheEntries) {
  auto [reply, answer] = runtime::make_one_shot<ScanJobResult>(io_.get_executor());
  const binary::SharedBytes blob = blob_of(one_conversation_with_secret());
  auto result = run_job(HistoryScanJob{sink(), std::nullopt, blob, std::move(reply)}, std::move(answer),
                        [](HistoryScanJob job) { run_scan_job(std::move(job)); });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->summary.has_value());
  EXPECT_EQ(result->summary->conversation_count, 1U);
  EXPECT_TRUE(result->summary->blob.shares_buffer_with(blob));
  ASSERT_EQ(result->entries.size(), 1U);
  EXPECT_EQ(result->entries[0].msg_id, "ID");
}

TEST_F(BlockingJobTest, AFailedScanStillSendsOneResultWithTheEntriesTaken) {
  auto [reply, answer] = runtime::make_one_shot<ScanJobResult>(io_.get_executor());
  auto result = run_job(HistoryScanJob{sink(), std::nullopt, blob_of(one_conversation_with_secret(), false),
                                       std::move(reply)},
                        std::move(answer), [](HistoryScanJob job) { run_scan_job(std::move(job)); });
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->summary.has_value());
  EXPECT_EQ(error_text(result->summary.error()), "zlib stream truncated (missing terminator)");
  EXPECT_EQ(result->entries.size(), 1U);
}

TEST_F(BlockingJobTest, ARecoveryPayloadJobSendsTheDecodedMessage) {
  ferroschema::SyncdSnapshotRecovery recovery;
  recovery.set_collection_name("regular_high");
  const std::string encoded = recovery.SerializeAsString();
  auto [reply, answer] = runtime::make_one_shot<RecoveryPayloadResult>(io_.get_executor());
  auto result = run_job(RecoveryPayloadJob{deflate_text(encoded), true, std::move(reply)}, std::move(answer),
                        [](RecoveryPayloadJob job) { decode_recovery_payload(std::move(job)); });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error();
  EXPECT_EQ((**result)->collection_name(), "regular_high");
}

TEST_F(BlockingJobTest, ADroppedJobClosesTheHandOverEmpty) {
  auto [reply, answer] = runtime::make_one_shot<ScanJobResult>(io_.get_executor());
  auto result = run_job(HistoryScanJob{sink(), std::nullopt, blob_of(""), std::move(reply)}, std::move(answer),
                        [](HistoryScanJob) {});
  EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
