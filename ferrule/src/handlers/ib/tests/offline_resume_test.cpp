// The offline resume on an in-memory connection under virtual time: the
// batch requests, the one continuation at a time, the watchdog.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/handlers/ib/offline_resume.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"

namespace ferrule::handlers::ib {
namespace {

using namespace std::chrono_literals;
using ferrule::client::ResumeState;
using ferrule::client::lifecycle::test::DebugLog;
using ferrule::client::lifecycle::test::LifecycleFixture;
using ferrule::ferrobase::binary::Node;
using ferrule::handlers::test::EventRecorder;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

std::string count_of(const Node& batch) {
  const auto value = batch.children()->front().attr_str("count");
  return value ? value->str() : "<none>";
}

TEST(OfflineBatchNodeTest, OneOfflineBatchChildWithItsCount) {
  for (const std::uint32_t count : {200U, 0U}) {
    const auto node = offline_batch_node(count);
    EXPECT_EQ(node.tag.view(), "ib");
    EXPECT_TRUE(node.attrs.empty());
    ASSERT_NE(node.children(), nullptr);
    ASSERT_EQ(node.children()->size(), 1u);
    const auto& child = node.children()->front();
    EXPECT_EQ(child.tag.view(), "offline_batch");
    ASSERT_EQ(child.attrs.size(), 1u);
    EXPECT_EQ(count_of(node), std::to_string(count));
  }
}

class OfflineResumeTest : public LifecycleFixture {
 protected:
  void SetUp() override {
    LifecycleFixture::SetUp();
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
  }
  void arm_resume(std::uint64_t total = 1000) {
    auto done = start(arm(client_, total));
    settle();
    ASSERT_TRUE(*done);
  }
  [[nodiscard]] std::size_t batches() const { return written_with_child("offline_batch").size(); }
  ResumeState& resume() { return client_->resume_state(); }

  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

TEST_F(OfflineResumeTest, ArmingRequestsTheFirstBatchForTheCurrentGeneration) {
  DebugLog log("Client/OfflineResume");
  const auto generation = client_->advance_generation();
  arm_resume(450);
  const auto sent = written_with_child("offline_batch");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(count_of(sent[0]), "200");
  EXPECT_TRUE(resume().active.load());
  EXPECT_TRUE(resume().may_request.load());
  EXPECT_EQ(resume().generation.load(), generation);
  EXPECT_EQ(resume().received.load(), 0u);
  EXPECT_THAT(log.lines(), Contains("info Resume armed: total=450, requesting first batch of 200"));
}

TEST_F(OfflineResumeTest, LastStanzaIsCountedButRequestsNothing) {
  arm_resume();
  note_offline_stanza(client_, 0);
  advance(1s);
  EXPECT_EQ(resume().received.load(), 1u);
  EXPECT_EQ(batches(), 1u);
}

TEST_F(OfflineResumeTest, OneContinuationAtATimeEachAHundredMillisecondsAfterItsStanza) {
  DebugLog log("Client/OfflineResume");
  arm_resume();
  note_offline_stanza(client_, 900);
  note_offline_stanza(client_, 899);
  settle();
  advance(99ms);
  EXPECT_EQ(batches(), 1u) << "not sooner than 100 ms";
  advance(1ms);
  EXPECT_EQ(batches(), 2u) << "two stanzas in quick succession: one request";
  EXPECT_TRUE(resume().may_request.load()) << "the next request may follow once this one is sent";
  note_offline_stanza(client_, 898);
  settle();
  advance(100ms);
  EXPECT_EQ(batches(), 3u);
  EXPECT_EQ(resume().received.load(), 3u);
  EXPECT_THAT(log.lines(), Contains("debug Continuation batch (count=200)"));
}

TEST_F(OfflineResumeTest, ContinuationOfATornDownConnectionSendsNothing) {
  arm_resume();
  note_offline_stanza(client_, 10);
  settle();
  (void)client_->advance_generation();  // the teardown of this connection
  advance(100ms);
  EXPECT_EQ(batches(), 1u);
}

TEST_F(OfflineResumeTest, StanzasOfAnotherGenerationOrAnInactiveResumeAreNotCounted) {
  note_offline_stanza(client_, 10);
  EXPECT_EQ(resume().received.load(), 0u) << "not armed";
  arm_resume();
  (void)client_->advance_generation();
  note_offline_stanza(client_, 10);
  advance(1s);
  EXPECT_EQ(resume().received.load(), 0u);
  EXPECT_EQ(batches(), 1u);
}

TEST_F(OfflineResumeTest, WatchdogCompletesTheSyncAfterAPeriodWithoutStanzas) {
  DebugLog log("Client/OfflineResume");
  arm_resume();
  client_->offline_sync().processed.store(7);
  advance(kOfflineResumeTimeout - 1s);
  EXPECT_FALSE(client_->offline_sync_done().load());
  advance(1s);
  EXPECT_TRUE(client_->offline_sync_done().load());
  EXPECT_EQ(resume().received.load(), ResumeState::kCompletedByTimeout);
  EXPECT_THAT(log.lines(),
              Contains("warning No offline stanza for 60s; completing the resume by timeout at 7 item(s)"));
  const auto completed = events_->all<ferrule::events::OfflineSyncCompleted>();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].count, 7u);
  EXPECT_EQ(clock_.pending_waits(), 0u) << "the watchdog has ended";
}

TEST_F(OfflineResumeTest, WatchdogThatSeesProgressEveryPeriodNeverCompletes) {
  arm_resume();
  for (int period = 0; period < 5; ++period) {
    advance(30s);
    note_offline_stanza(client_, 0);
    advance(30s);
  }
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_EQ(resume().received.load(), 5u);
  advance(kOfflineResumeTimeout);
  EXPECT_TRUE(client_->offline_sync_done().load()) << "the first quiet period completes it";
}

TEST_F(OfflineResumeTest, StopSignalEndsTheWatchdogAtOnce) {
  DebugLog log("Client/OfflineResume");
  arm_resume();
  EXPECT_EQ(clock_.pending_waits(), 1u);
  client_->cancel_connection_tasks();
  settle();
  EXPECT_EQ(clock_.pending_waits(), 0u);
  advance(kOfflineResumeTimeout * 2);
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_THAT(log.lines(), Not(Contains(StartsWith("warning No offline stanza"))));
}

TEST_F(OfflineResumeTest, ArmingTwiceOnOneConnectionKeepsOneWatchdog) {
  arm_resume();
  arm_resume();
  EXPECT_EQ(batches(), 2u);
  EXPECT_EQ(clock_.pending_waits(), 1u) << "one watchdog per connection";
}

TEST_F(OfflineResumeTest, WatchdogOfARetiredConnectionEndsSilently) {
  DebugLog log("Client/OfflineResume");
  arm_resume();
  (void)client_->advance_generation();
  advance(kOfflineResumeTimeout);
  EXPECT_FALSE(client_->offline_sync_done().load());
  EXPECT_EQ(clock_.pending_waits(), 0u);
  EXPECT_THAT(log.lines(), Not(Contains(StartsWith("warning No offline stanza"))));
}

TEST_F(OfflineResumeTest, FailedBatchSendIsWarnedOnly) {
  DebugLog log("Client/OfflineResume");
  client_->connection_ended();
  arm_resume();
  EXPECT_THAT(log.lines(), Contains(StartsWith("warning Failed to send <ib><offline_batch count=200>: ")));
  EXPECT_TRUE(resume().active.load()) << "neither stopped nor retried";
}

}  // namespace
}  // namespace ferrule::handlers::ib
