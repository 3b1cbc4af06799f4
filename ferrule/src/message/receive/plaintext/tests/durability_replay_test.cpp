// A message already processed: replayed from the pending-inbound buffer, or
// only acknowledged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/src/message/receive/plaintext/durability_replay.h"
#include "ferrule/src/message/receive/plaintext/tests/plaintext_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::receive::plaintext::test {
namespace {

using namespace ferrule::message::special::test;

class DurabilityReplayTest : public PlaintextFixture {
 protected:
  void buffer(const MessageInfo& info, std::vector<std::uint8_t> bytes) {
    std::vector<ferrule::ferrobase::store_backend::PendingInboundEntry> rows;
    rows.push_back({info.source.chat.to_string(), info.source.sender.to_string(), info.id, std::move(bytes)});
    ASSERT_TRUE(run(store_->store_pending_inbound_batch(std::move(rows))).has_value());
  }
  bool buffered(const MessageInfo& info) {
    auto row = run(store_->get_pending_inbound(info.source.chat.to_string(), info.source.sender.to_string(), info.id));
    EXPECT_TRUE(row.has_value());
    return row && row->has_value();
  }
  static std::vector<std::uint8_t> encoded_text(const std::string& body) {
    Message message;
    message.set_conversation(body);
    const auto bytes = ferrule::ferroschema::encode_message(message);
    return {bytes.begin(), bytes.end()};
  }
};

TEST_F(DurabilityReplayTest, WithoutTheBufferOnlyTheReceiptIsQueued) {
  auto info = oa_info(peer_device(), false, "3EB0DR01");
  EXPECT_FALSE(run(replay_from_pending_inbound(client_, info)));
  EXPECT_EQ(receipts, std::vector<std::string>{"3EB0DR01"});
  EXPECT_EQ(backend_->pending_reads, 0);
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(DurabilityReplayTest, NoBufferedEntryQueuesTheReceipt) {
  ASSERT_TRUE(client_->install_inbound_durability_hook(std::make_shared<PfNullHook>()));
  auto info = oa_info(peer_device(), false, "3EB0DR02");
  EXPECT_FALSE(run(replay_from_pending_inbound(client_, info)));
  EXPECT_EQ(receipts, std::vector<std::string>{"3EB0DR02"});
  EXPECT_EQ(backend_->pending_reads, 1);
}

TEST_F(DurabilityReplayTest, BufferedMessageIsSubmittedAgainWithoutAReceipt) {
  ASSERT_TRUE(client_->install_inbound_durability_hook(std::make_shared<PfNullHook>()));
  struct Case {
    const char* name;
    DispatchOutcome outcome;
    bool result;
  };
  const std::vector<Case> cases = {
      {"durable", DispatchOutcome::durable(), true},
      {"staged", DispatchOutcome::staged(nullptr), true},
      {"not durable", DispatchOutcome::not_durable(), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = oa_info(peer_device(), false, "3EB0DR1" + std::to_string(n++));
    buffer(*info, encoded_text("kept across the crash"));
    dispatched.clear();
    next_outcome = c.outcome;
    EXPECT_EQ(run(replay_from_pending_inbound(client_, info)), c.result);
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].message.conversation(), "kept across the crash");
    EXPECT_FALSE(dispatched[0].want_barrier);
    EXPECT_FALSE(dispatched[0].replacement.has_value());
    EXPECT_EQ(dispatched[0].info, info);
  }
  EXPECT_TRUE(receipts.empty());
}

TEST_F(DurabilityReplayTest, UndecodableEntryIsDeletedAndAcknowledged) {
  ASSERT_TRUE(client_->install_inbound_durability_hook(std::make_shared<PfNullHook>()));
  testkit::support::LogCapture log("ferrule::message::receive");
  auto info = oa_info(peer_device(), false, "3EB0DR03");
  buffer(*info, {0x0F, 0x0F});
  EXPECT_FALSE(run(replay_from_pending_inbound(client_, info)));
  EXPECT_FALSE(buffered(*info));
  EXPECT_EQ(receipts, std::vector<std::string>{"3EB0DR03"});
  EXPECT_TRUE(dispatched.empty());
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("error [msg:3EB0DR03] failed to decode buffered inbound message; acking to unstick queue");
  }));
}

TEST_F(DurabilityReplayTest, StoreReadFailureLeavesTheMessageUnacknowledged) {
  ASSERT_TRUE(client_->install_inbound_durability_hook(std::make_shared<PfNullHook>()));
  backend_->fail_pending_reads = true;
  testkit::support::LogCapture log("ferrule::message::receive");
  auto info = oa_info(peer_device(), false, "3EB0DR04");
  buffer(*info, encoded_text("still there"));
  EXPECT_FALSE(run(replay_from_pending_inbound(client_, info)));
  EXPECT_TRUE(receipts.empty());
  EXPECT_TRUE(dispatched.empty());
  EXPECT_TRUE(buffered(*info));
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::HasSubstr(
                               "failed to read pending inbound buffer; suppressing ack for redelivery")));
}

}  // namespace
}  // namespace ferrule::message::receive::plaintext::test
