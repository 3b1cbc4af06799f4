// Tests of the delivery-receipt sender: bursts of four, receipts that are
// not built, a connection that is gone, a client that is gone, and the
// bound of the queue.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/message/dispatch/delivery_receipt_queue.h"
#include "ferrule/src/message/dispatch/receipt_sender.h"
#include "ferrule/src/message/dispatch/tests/dispatch_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::dispatch::test {
namespace {

class ReceiptSenderTest : public DispatchFixture {
 protected:
  void queue_direct(int count, std::string prefix = "R") {
    for (int i = 0; i < count; ++i) {
      dispatcher_->queue_delivery_receipt(ds_info(prefix + std::to_string(i), kDsPeer, kDsPeerDevice));
    }
  }
};

TEST_F(ReceiptSenderTest, FiveQueuedReceiptsGoOutAsFourAndOne) {
  hsink_->hold = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  queue_direct(5);
  EXPECT_EQ(dispatcher_->receipts_queued(), 5U);
  EXPECT_EQ(client_->flush_scope()->pending(), 5U);
  settle();
  // The first burst took four and waits on the socket; one is left.
  EXPECT_EQ(dispatcher_->receipts_queued(), 1U);
  EXPECT_EQ(hsink_->held, 1U);
  hsink_->hold->fire();
  settle();
  ASSERT_EQ(hsink_->written.size(), 5U);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ds_attr(hsink_->written[i], "id"), "R" + std::to_string(i));
    EXPECT_EQ(ds_attr(hsink_->written[i], "to"), kDsPeerDevice);
    EXPECT_EQ(ds_attr(hsink_->written[i], "type"), "inactive");
  }
  EXPECT_EQ(dispatcher_->receipts_queued(), 0U);
  EXPECT_EQ(client_->flush_scope()->pending(), 0U);
}

TEST_F(ReceiptSenderTest, ABurstWithoutReceiptsSendsNothingAndReleasesEveryShare) {
  auto queue = DeliveryReceiptQueue::create(io_.get_executor(), 8);
  for (const auto& info : {ds_info("", kDsPeer, kDsPeerDevice), ds_info("N1", "120363777@newsletter", "120363777@newsletter"),
                           ds_info("O1", kDsGroup, kDsOwn, true, true)}) {
    PendingDeliveryReceipt item{info, std::move(*client_->flush_scope()->track())};
    ASSERT_EQ(queue->try_push(item), DeliveryReceiptQueue::PushResult::Queued);
  }
  EXPECT_EQ(client_->flush_scope()->pending(), 3U);
  runtime_->spawn(run_delivery_receipt_sender(client_, queue), "test sender");
  settle();
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_EQ(client_->flush_scope()->pending(), 0U);
  queue->close();
  settle();
}

TEST_F(ReceiptSenderTest, NotConnectedIsDroppedWithoutALogLine) {
  client_->connection_ended();
  testkit::support::LogCapture log("Client/Receipt");
  queue_direct(3);
  settle();
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_EQ(client_->flush_scope()->pending(), 0U);
  for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("warning")) << line;
}

TEST_F(ReceiptSenderTest, AnEncryptionFailureIsLoggedATransportFailureIsNot) {
  testkit::support::LogCapture log("Client/Receipt");
  hsink_->fail_with = ClientError::encrypt_send(ferrule::ferrobase::socket::EncryptSendError::transport("reset"));
  queue_direct(1, "T");
  settle();
  for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("warning")) << line;
  hsink_->fail_with = ClientError::encrypt_send(ferrule::ferrobase::socket::EncryptSendError::framing("too long"));
  queue_direct(1, "F");
  settle();
  ASSERT_FALSE(log.lines().empty());
  EXPECT_TRUE(log.lines().back().starts_with("warning Failed to send delivery receipt: ")) << log.lines().back();
  EXPECT_EQ(client_->flush_scope()->pending(), 0U);
}

TEST_F(ReceiptSenderTest, OnceTheClientIsGoneTheNextItemIsDroppedAndTheTaskEnds) {
  auto other = ferrule::client::Client::create({.runtime = runtime_});
  auto queue = DeliveryReceiptQueue::create(io_.get_executor(), 8);
  auto scope = ferrule::flush_scope::FlushScope::create(io_.get_executor());
  auto ended = std::make_shared<bool>(false);
  auto body = [](std::weak_ptr<ferrule::client::Client> weak, std::shared_ptr<DeliveryReceiptQueue> q,
                 std::shared_ptr<bool> flag) -> ferrule::ferrobase::support::Task<void> {
    co_await run_delivery_receipt_sender(std::move(weak), std::move(q));
    *flag = true;
  };
  runtime_->spawn(body(other, queue, ended), "test sender");
  settle();
  EXPECT_FALSE(*ended);  // waiting for the first item
  other.reset();
  PendingDeliveryReceipt item{ds_info("G1", kDsPeer, kDsPeerDevice), std::move(*scope->track())};
  ASSERT_EQ(queue->try_push(item), DeliveryReceiptQueue::PushResult::Queued);
  settle();
  EXPECT_TRUE(*ended);
  EXPECT_EQ(scope->pending(), 0U);
}

class BoundedReceiptQueueTest : public DispatchFixture {
 protected:
  void SetUp() override {
    capacity_ = 2;
    DispatchFixture::SetUp();
  }
};

TEST_F(BoundedReceiptQueueTest, AFullQueueRefusesLoudlyAndLeavesTheMessageForRedelivery) {
  testkit::support::LogCapture log("Client/Receipt");
  for (int i = 0; i < 5; ++i) dispatcher_->queue_delivery_receipt(ds_info("B" + std::to_string(i), kDsPeer, kDsPeerDevice));
  EXPECT_EQ(dispatcher_->receipts_queued(), 2U);
  EXPECT_EQ(dispatcher_->receipts_dropped(), 3U);
  // The refused receipts hold no share of the scope.
  EXPECT_EQ(client_->flush_scope()->pending(), 2U);
  int refusals = 0;
  for (const auto& line : log.lines()) refusals += line.starts_with("warning Delivery receipt queue full") ? 1 : 0;
  EXPECT_EQ(refusals, 3);
  settle();
  ASSERT_EQ(hsink_->written.size(), 2U);
  EXPECT_EQ(ds_attr(hsink_->written[0], "id"), "B0");
  EXPECT_EQ(ds_attr(hsink_->written[1], "id"), "B1");
  // Room again once the sender has drained it.
  dispatcher_->queue_delivery_receipt(ds_info("B5", kDsPeer, kDsPeerDevice));
  settle();
  EXPECT_EQ(hsink_->written.size(), 3U);
  EXPECT_EQ(dispatcher_->receipts_dropped(), 3U);
}

TEST_F(BoundedReceiptQueueTest, NoReceiptIsQueuedWhileTheScopeIsClosed) {
  client_->flush_scope()->close();
  dispatcher_->queue_delivery_receipt(ds_info("C1", kDsPeer, kDsPeerDevice));
  settle();
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_EQ(dispatcher_->receipts_queued(), 0U);
}

}  // namespace
}  // namespace ferrule::message::dispatch::test
