// Tests of the history-sync queue (bounded, closable), its size
// accounting, the task made from a notification and the download URLs.
#include "ferrule/src/history_sync/history_sync_queue.h"

#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/src/history_sync/blob_download.h"
#include "ferrule/src/history_sync/process_history_sync.h"
#include "ferrule/src/history_sync/protocol_receipt.h"
#include "ferrule/src/history_sync/tests/history_sync_fixture.h"

namespace ferrule::history_sync::test {
namespace {

TEST(SyncSizeCounterTest, HandlesAccountTheirBytesUntilDroppedAndANewGenerationForgetsThem) {
  const auto counter = SyncSizeCounter::create();
  {
    auto first = counter->acquire(100);
    auto second = counter->acquire(50);
    EXPECT_EQ(counter->total_bytes(), 150U);
    EXPECT_EQ(counter->active_tasks(), 2U);
    first.resize(400);
    EXPECT_EQ(counter->total_bytes(), 450U);
    first.resize(10);
    EXPECT_EQ(counter->total_bytes(), 60U);
    EXPECT_EQ(counter->peak_bytes(), 450U);
    auto moved = std::move(second);
    second.release();  // the moved-from handle holds nothing
    EXPECT_EQ(counter->total_bytes(), 60U);
  }
  EXPECT_EQ(counter->total_bytes(), 0U);
  EXPECT_EQ(counter->active_tasks(), 0U);
  EXPECT_EQ(counter->peak_tasks(), 2U);

  auto old = counter->acquire(70);
  counter->reset();
  auto fresh = counter->acquire(5);
  old.resize(1000);
  old.release();  // an old generation's handle changes nothing
  EXPECT_EQ(counter->total_bytes(), 5U);
  EXPECT_EQ(counter->active_tasks(), 1U);
}

TEST(HistorySyncTaskTest, TaskCopiesTheNotificationAndKeepsTheSharedInlinePayload) {
  ferrule::ferroschema::HistorySyncNotification notification;
  notification.set_direct_path("/v/x");
  notification.set_media_key("k");
  notification.set_file_length(12);
  notification.set_sync_type(ferrule::ferroschema::HistorySyncNotification::ON_DEMAND);
  notification.set_chunk_order(2);
  notification.set_peer_data_request_session_id("sid");
  notification.set_initial_hist_bootstrap_inline_payload("copied");
  const SharedBytes shared(Bytes{1, 2, 3});
  const auto task = make_task(notification, shared, "M9");
  EXPECT_EQ(task.message_id, "M9");
  EXPECT_EQ(task.notification.direct_path, "/v/x");
  EXPECT_EQ(task.notification.media_key, Bytes{'k'});
  EXPECT_EQ(task.notification.file_length, 12U);
  EXPECT_EQ(task.notification.sync_type, HistorySyncType::OnDemand);
  EXPECT_EQ(task.notification.progress, std::nullopt);
  ASSERT_TRUE(task.inline_payload.has_value());
  EXPECT_TRUE(task.inline_payload->shares_buffer_with(shared));

  const auto copied = make_task(notification, std::nullopt, "M9");
  ASSERT_TRUE(copied.inline_payload.has_value());
  EXPECT_EQ(copied.inline_payload->as_chars(), "copied");
  const auto summary = admission_summary(copied);
  EXPECT_EQ(summary.inline_payload_length, 6U);
  EXPECT_EQ(summary.file_length, 12U);

  EXPECT_EQ(sync_type_debug(HistorySyncType::InitialBootstrap), "Some(INITIAL_BOOTSTRAP)");
  EXPECT_EQ(sync_type_debug(HistorySyncType::MessageAccessStatus), "Some(MESSAGE_ACCESS_STATUS)");
  EXPECT_EQ(sync_type_debug(std::nullopt), "None");
  EXPECT_EQ(sync_type_from_wire(9), std::nullopt);
  EXPECT_EQ(download_size_hint(HistorySyncNotice{}), 0U);
}

TEST(HistoryBlobUrlTest, OneUrlPerHostWithAuthAndTheEncryptedHashAsToken) {
  HistorySyncNotice notice;
  notice.media_key = Bytes(32, 1);
  notice.direct_path = "/v/t62/abc";
  notice.file_enc_sha256 = Bytes{0xfb, 0xff, 0x01};
  const auto urls = history_blob_urls(notice, {"mm1.example", "mm2.example"}, "AUTH");
  ASSERT_TRUE(urls.has_value());
  EXPECT_EQ(*urls, (std::vector<std::string>{"https://mm1.example/v/t62/abc?auth=AUTH&token=-_8B",
                                             "https://mm2.example/v/t62/abc?auth=AUTH&token=-_8B"}));
  EXPECT_EQ(base64url(Bytes{'a'}), "YQ");
  EXPECT_EQ(base64url(Bytes{'a', 'b'}), "YWI");

  const struct {
    const char* expected;
    int drop;
  } missing[] = {{"Missing media_key for encrypted media", 0},
                 {"Missing direct_path", 1},
                 {"Missing file_enc_sha256", 2}};
  for (const auto& m : missing) {
    auto broken = notice;
    if (m.drop == 0) broken.media_key.reset();
    if (m.drop == 1) broken.direct_path.reset();
    if (m.drop == 2) broken.file_enc_sha256.reset();
    const auto refused = history_blob_urls(broken, {"h"}, "");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), m.expected);
  }
}

TEST(ProtocolReceiptTest, GoesToTheOwnUserWithoutDeviceAndNeedsAnId) {
  const auto own = *ferrule::ferrobase::binary::Jid::parse("15550001:7@u.zaravuzu.net");
  const auto node = build_protocol_receipt("X1", "hist_sync", own);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->tag.view(), "receipt");
  EXPECT_EQ(node->attr_str("id")->str(), "X1");
  EXPECT_EQ(node->attr_str("type")->str(), "hist_sync");
  EXPECT_EQ(node->attr_str("to")->str(), "15550001@u.zaravuzu.net");
  EXPECT_FALSE(build_protocol_receipt("", "hist_sync", own).has_value());
}

class HistorySyncQueueTest : public HistorySyncFixture {
 protected:
  HistorySyncTask qt_task(std::string id) {
    HistorySyncTask task;
    task.message_id = std::move(id);
    task.notification.direct_path = "/v";
    task.notification.media_key = Bytes(32, 1);
    task.notification.file_enc_sha256 = Bytes(32, 2);
    return task;
  }
};

TEST_F(HistorySyncQueueTest, AFullQueueMakesSendersWaitAndClosingReleasesThemWithTheirTask) {
  settings_.capacity = 1;
  download_gate_ = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  download_error_ = "held";
  const auto queue = HistorySyncQueue::create(settings_, services_);
  ASSERT_TRUE(client_->install_history_sync_queue(queue));

  auto first = start(enqueue_history_sync(client_, qt_task("A")));
  settle();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(first->value().has_value());
  EXPECT_EQ(queue->running(), 1U);

  auto sized = qt_task("B");
  sized.inline_payload = SharedBytes(Bytes(700, 0));
  auto second = start(enqueue_history_sync(client_, std::move(sized)));
  settle();
  EXPECT_FALSE(second->has_value());  // waits for room
  EXPECT_EQ(queue->size_counter()->total_bytes(), 700U);
  EXPECT_EQ(queue->size_counter()->active_tasks(), 2U);

  queue->close();
  settle();
  ASSERT_TRUE(second->has_value());
  ASSERT_FALSE(second->value().has_value());
  EXPECT_EQ(second->value().error().task.message_id, "B");
  EXPECT_EQ(queue->size_counter()->total_bytes(), 0U);  // the refused task's bytes went back

  auto third = start(enqueue_history_sync(client_, qt_task("C")));
  settle();
  ASSERT_TRUE(third->has_value());
  EXPECT_FALSE(third->value().has_value());

  download_gate_->fire();
  drive_until([&] { return queue->finished() == 1; });
  EXPECT_EQ(queue->running(), 0U);
  EXPECT_EQ(queue->size_counter()->active_tasks(), 0U);
}

TEST_F(HistorySyncQueueTest, TasksRunOneAfterAnotherWithinTheCapacityAndSettingsAreReadable) {
  settings_.capacity = 1;
  settings_.skip_history_sync = true;
  settings_.admission_policy = [](const HistorySyncAdmissionSummary& s) { return s.message_id == "no"; };
  download_blob_ = hs_deflate("");
  const auto queue = HistorySyncQueue::create(settings_, services_);
  EXPECT_FALSE(skip_history_sync(*client_));
  ASSERT_TRUE(client_->install_history_sync_queue(queue));
  EXPECT_TRUE(skip_history_sync(*client_));
  EXPECT_TRUE(admission_policy(*client_)(HistorySyncAdmissionSummary{.message_id = "no"}));

  std::vector<std::shared_ptr<std::optional<std::expected<void, HistorySyncEnqueueError>>>> sent;
  for (const char* id : {"1", "2", "3"}) sent.push_back(start(enqueue_history_sync(client_, qt_task(id))));
  drive_until([&] { return queue->finished() == 3; });
  for (const auto& s : sent) {
    ASSERT_TRUE(s->has_value());
    EXPECT_TRUE(s->value().has_value());
  }
  EXPECT_LE(queue->size_counter()->peak_tasks(), 3U);
  EXPECT_EQ(queue->size_counter()->active_tasks(), 0U);
  const auto steps = journal_->copy();
  std::vector<std::string> receipts;
  for (const auto& step : steps) {
    if (step.rfind("receipt:", 0) == 0) receipts.push_back(step);
  }
  EXPECT_EQ(receipts,
            (std::vector<std::string>{"receipt:1:hist_sync", "receipt:2:hist_sync", "receipt:3:hist_sync"}));
}

TEST_F(HistorySyncQueueTest, AClientWithoutAQueueGetsTheDefaultOneAndAClosedOneRefuses) {
  ASSERT_EQ(client_->history_sync_queue(), nullptr);
  client_->set_running(false);  // the task ends at once, before any download
  auto queued = start(enqueue_history_sync(client_, qt_task("Y")));
  settle();
  ASSERT_TRUE(queued->has_value());
  EXPECT_TRUE(queued->value().has_value());
  const auto queue = client_->history_sync_queue();
  ASSERT_NE(queue, nullptr);
  EXPECT_FALSE(queue->settings().skip_history_sync);
  drive_until([&] { return queue->finished() == 1; });

  queue->close();
  auto refused = start(enqueue_history_sync(client_, qt_task("Z")));
  settle();
  ASSERT_TRUE(refused->has_value());
  ASSERT_FALSE(refused->value().has_value());
  EXPECT_EQ(refused->value().error().message(), "history sync queue is closed");
  EXPECT_EQ(refused->value().error().task.message_id, "Z");
  client_->set_running(true);
}

}  // namespace
}  // namespace ferrule::history_sync::test
