// End-to-end: delivery receipts, aggregate offline receipts and nacks of
// dispatched messages reach the local test service over a real connection.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/receipts/message_nack.h"

namespace ferrule::message::dispatch::e2e {
namespace {

using ferrule::ferrobase::binary::Jid;
using testkit::localservice::Match;
using testkit::localservice::Script;

constexpr const char* kE2ePeerDevice = "15550007777:3@u.zaravuzu.net";

std::shared_ptr<const MessageInfo> e2e_info(std::string id, bool offline) {
  auto info = std::make_shared<MessageInfo>();
  info->id = std::move(id);
  info->source.chat = *Jid::parse("15550007777@u.zaravuzu.net");
  info->source.sender = *Jid::parse(kE2ePeerDevice);
  info->offline = offline;
  return info;
}

ferrule::ferroschema::Message e2e_text() {
  ferrule::ferroschema::Message message;
  message.set_conversation("hi");
  return message;
}

class E2eDispatchReceiptsTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-dispatch-receipts"});
    // A client with a store: received messages are held by their
    // pending-inbound rows until they are handed over.
    open_stored_client();
    run(persistence_->modify_device(
        ferrule::ferrobase::store::device::SetPn{*Jid::parse("15550004321:9@u.zaravuzu.net")}));
    attach_wire();
    service_->rules().when(Match::tag("receipt"), Script());
    service_->rules().when(Match::tag("ack"), Script());
    dispatcher_ = MessageDispatcher::install(client_);
    commit_batch::CommitHooks hooks;
    hooks.flush_signal = []() -> ferrule::ferrobase::support::Task<std::expected<void, std::string>> {
      co_return std::expected<void, std::string>{};
    };
    batch_ = commit_batch::CommitBatch::install(client_, dispatcher_->with_receipt_hook(std::move(hooks)));
  }

  std::shared_ptr<MessageDispatcher> dispatcher_;
  std::shared_ptr<commit_batch::CommitBatch> batch_;
};

TEST_F(E2eDispatchReceiptsTest, ALiveMessageIsAcknowledgedWithADeliveryReceipt) {
  batch_->complete_live_transition();
  const auto outcome = run(dispatch_message(client_, e2e_text(), std::nullopt, e2e_info("3EB0LIVE", false), false));
  EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Durable);
  const auto receipts = Match::tag("receipt");
  ASSERT_TRUE(spin_until([&] { return !service_->journal().received(receipts).empty(); }));
  const auto received = service_->journal().received(receipts);
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].attr_str("id")->str(), "3EB0LIVE");
  EXPECT_EQ(received[0].attr_str("to")->str(), kE2ePeerDevice);
  EXPECT_EQ(received[0].attr_str("type")->str(), "inactive");
}

TEST_F(E2eDispatchReceiptsTest, AnOfflineDrainIsAcknowledgedWithTwoAggregateReceipts) {
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back("3EB0OFF" + std::to_string(1000 + i));
    const auto outcome = run(dispatch_message(client_, e2e_text(), std::nullopt, e2e_info(ids.back(), true), false));
    ASSERT_EQ(outcome.kind, DispatchOutcome::Kind::Staged);
  }
  EXPECT_TRUE(run(batch_->finish_drain(std::nullopt, std::nullopt, true)));
  const auto receipts = Match::tag("receipt");
  ASSERT_TRUE(spin_until([&] { return service_->journal().received(receipts).size() >= 2; }));
  const auto received = service_->journal().received(receipts);
  ASSERT_EQ(received.size(), 2U);
  std::vector<std::string> seen;
  for (const auto& receipt : received) {
    EXPECT_TRUE(receipt.attr_str("t").has_value());
    seen.push_back(receipt.attr_str("id")->str());
    for (const auto& item : *receipt.children()->front().children()) seen.push_back(item.attr_str("id")->str());
  }
  EXPECT_EQ(seen, ids);
}

TEST_F(E2eDispatchReceiptsTest, ARejectedMessageIsNackedWithItsCode) {
  receipts::spawn_nack(client_, e2e_info("3EB0BAD", false),
                       MessageFailureReason(MessageFailureReason::Kind::InvalidProtobuf), 5);
  const auto acks = Match::tag("ack");
  ASSERT_TRUE(spin_until([&] { return !service_->journal().received(acks).empty(); }));
  const auto nack = service_->journal().received(acks).front();
  EXPECT_EQ(nack.attr_str("class")->str(), "message");
  EXPECT_EQ(nack.attr_str("id")->str(), "3EB0BAD");
  EXPECT_EQ(nack.attr_str("error")->str(), "491");
  ASSERT_NE(nack.children(), nullptr);
  EXPECT_EQ(nack.children()->front().attr_str("failure_reason")->str(), "5");
}

}  // namespace
}  // namespace ferrule::message::dispatch::e2e
