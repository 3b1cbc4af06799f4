// Tests of dispatch_message: channel messages, live commits (the receipt
// only after the Signal state is durable), staged drain messages with their
// barrier and aggregate receipts, the replacement and its target key, and
// the transport ack of own messages that get no receipt.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/dispatch/tests/dispatch_fixture.h"
#include "ferrule/src/message/message_wrappers.h"

namespace ferrule::message::dispatch::test {
namespace {

using ferrule::ferroschema::Message;

Message dm_text(std::string text) {
  Message message;
  message.set_conversation(std::move(text));
  return message;
}

class DispatchMessageTest : public DispatchFixture {
 protected:
  DispatchOutcome dispatch(Message message, std::shared_ptr<const MessageInfo> info, bool want_barrier = false,
                           std::optional<Message> replacement = std::nullopt) {
    return wait(dispatch_message(client_, std::move(message), std::move(replacement), std::move(info), want_barrier));
  }
};

TEST_F(DispatchMessageTest, AChannelMessageIsPublishedAtOnceWithoutReceipt) {
  go_live();
  const auto info = ds_info("N1", "120363777@newsletter", "120363777@newsletter");
  const auto outcome = dispatch(dm_text("news"), info);
  EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Durable);
  settle();
  const auto events = published();
  ASSERT_EQ(events.size(), 1U);
  ASSERT_EQ(events[0].messages.size(), 1U);
  EXPECT_EQ(events[0].messages[0].info, info);
  EXPECT_EQ(events[0].messages[0].content->conversation(), "news");
  EXPECT_FALSE(events[0].offline);
  EXPECT_FALSE(events[0].durably_committed);
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_TRUE(committed_.empty());  // never went through the commit batch
  EXPECT_EQ(dispatcher_->dispatched(), 1U);
}

TEST_F(DispatchMessageTest, ALiveMessageIsCommittedThenPublishedThenAcknowledged) {
  go_live();
  const auto outcome = dispatch(dm_text("hello"), ds_info("L1", kDsPeer, kDsPeerDevice));
  EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Durable);
  EXPECT_EQ(store_->row_writes, 1) << "a live message is held by its pending-inbound row";
  EXPECT_EQ(signal_flushes_, 0) << "a live message leaves its Signal state to the coalesced flush";
  settle();
  ASSERT_EQ(published().size(), 1U);
  ASSERT_EQ(hsink_->written.size(), 1U);
  EXPECT_EQ(hsink_->written[0].tag.view(), "receipt");
  EXPECT_EQ(ds_attr(hsink_->written[0], "id"), "L1");
  EXPECT_EQ(ds_attr(hsink_->written[0], "type"), "inactive");

  client_->presence_available().store(true);
  static_cast<void>(dispatch(dm_text("again"), ds_info("L2", kDsPeer, kDsPeerDevice)));
  settle();
  ASSERT_EQ(hsink_->written.size(), 2U);
  EXPECT_EQ(ds_attr(hsink_->written[1], "type"), std::nullopt);
}

TEST_F(DispatchMessageTest, NoReceiptAndNoEventWhenTheMessageCannotBeMadeDurable) {
  go_live();
  store_->fail_rows = true;
  const auto outcome = dispatch(dm_text("hello"), ds_info("L3", kDsPeer, kDsPeerDevice));
  EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::NotDurable);
  settle();
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(client_->flush_scope()->pending(), 0U);
}

TEST_F(DispatchMessageTest, DrainMessagesAreStagedAndAcknowledgedTogetherOnceDurable) {
  ASSERT_TRUE(batch_->drain_active());
  std::vector<DispatchOutcome> outcomes;
  for (int i = 0; i < 3; ++i) {
    auto info = std::make_shared<MessageInfo>(*ds_info("D" + std::to_string(i), kDsPeer, kDsPeerDevice));
    info->offline = true;
    outcomes.push_back(dispatch(dm_text("offline"), info, /*want_barrier=*/i == 0));
  }
  // An own message to a group gets a transport ack instead of a receipt.
  outcomes.push_back(dispatch(dm_text("own"), ds_info("O1", kDsGroup, kDsOwn, true, true)));
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Staged);
  ASSERT_NE(outcomes[0].barrier, nullptr);
  EXPECT_EQ(outcomes[1].barrier, nullptr);
  EXPECT_EQ(outcomes[0].barrier->load(), commit_batch::CommitFlag::kPending);
  settle();
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_TRUE(published().empty());

  EXPECT_TRUE(wait(batch_->finish_drain(std::nullopt, std::nullopt, /*end_of_drain=*/true)));
  settle();
  EXPECT_EQ(outcomes[0].barrier->load(), commit_batch::CommitFlag::kCommitted);
  ASSERT_EQ(published().size(), 1U);
  EXPECT_EQ(published()[0].messages.size(), 4U);
  // One aggregate receipt for the three peer messages, one ack for the own one.
  ASSERT_EQ(hsink_->written.size(), 2U);
  const Node* receipt = nullptr;
  const Node* ack = nullptr;
  for (const auto& node : hsink_->written) (node.tag.view() == "receipt" ? receipt : ack) = &node;
  ASSERT_NE(receipt, nullptr);
  ASSERT_NE(ack, nullptr);
  EXPECT_EQ(ds_attr(*receipt, "id"), "D0");
  EXPECT_TRUE(ds_attr(*receipt, "t").has_value());
  ASSERT_NE(receipt->children(), nullptr);
  EXPECT_EQ(receipt->children()->front().children()->size(), 2U);
  EXPECT_EQ(ack->tag.view(), "ack");
  EXPECT_EQ(ds_attr(*ack, "class"), "message");
  EXPECT_EQ(ds_attr(*ack, "id"), "O1");
  EXPECT_EQ(ds_attr(*ack, "to"), kDsGroup);
  EXPECT_EQ(ds_attr(*ack, "participant"), kDsOwn);
  EXPECT_EQ(ds_attr(*ack, "from"), kDsOwn);
  EXPECT_EQ(client_->flush_scope()->pending(), 0U);
}

TEST_F(DispatchMessageTest, AReplacementIsPublishedWithTheEncryptedCommentsTargetKey) {
  go_live();
  Message received;
  received.mutable_extended_text_message()->set_text("outer");
  ASSERT_TRUE(set_ephemeral_expiration(received, 604800));
  auto* key = received.mutable_enc_comment_message()->mutable_target_message_key();
  key->set_id("PARENT1");
  key->set_from_me(true);
  const auto outcome = dispatch(received, ds_info("C1", kDsPeer, kDsPeerDevice), false, dm_text("the comment"));
  EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::Durable);
  ASSERT_EQ(committed_.size(), 1U);
  const auto& record = committed_[0];
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->message->conversation(), "the comment");
  ASSERT_NE(record->target_key, nullptr);
  EXPECT_EQ(record->target_key->id(), "PARENT1");
  EXPECT_EQ(record->ephemeral_expiration, 604800U);
  settle();
  ASSERT_EQ(published().size(), 1U);
  EXPECT_EQ(published()[0].messages[0].content->conversation(), "the comment");

  // Without a replacement the received message is the record's, no key.
  static_cast<void>(dispatch(dm_text("plain"), ds_info("C2", kDsPeer, kDsPeerDevice)));
  ASSERT_EQ(committed_.size(), 2U);
  EXPECT_EQ(committed_[1]->message->conversation(), "plain");
  EXPECT_EQ(committed_[1]->target_key, nullptr);
  EXPECT_EQ(committed_[1]->ephemeral_expiration, std::nullopt);
}

TEST_F(DispatchMessageTest, WithoutACommitBatchNothingIsPublishedOrAcknowledged) {
  auto bare = ferrule::client::Client::create({.runtime = runtime_, .events = bus_});
  const auto outcome = wait(dispatch_message(bare, dm_text("x"), std::nullopt, ds_info("X1", kDsPeer, kDsPeerDevice),
                                             false));
  EXPECT_EQ(outcome.kind, DispatchOutcome::Kind::NotDurable);
  settle();
  EXPECT_TRUE(published().empty());
}

TEST_F(DispatchMessageTest, OwnMessagesWithoutReceiptGetATransportAckOwnStatusGetsNothing) {
  go_live();
  static_cast<void>(dispatch(dm_text("own"), ds_info("A1", kDsPeer, kDsOwn, true)));  // no recipient
  static_cast<void>(dispatch(dm_text("own status"), ds_info("A2", "status@broadcast", kDsOwn, true, true)));
  settle();
  ASSERT_EQ(hsink_->written.size(), 1U);
  EXPECT_EQ(hsink_->written[0].tag.view(), "ack");
  EXPECT_EQ(ds_attr(hsink_->written[0], "id"), "A1");
  EXPECT_EQ(ds_attr(hsink_->written[0], "to"), kDsOwn);
  EXPECT_EQ(ds_attr(hsink_->written[0], "participant"), std::nullopt);
}

TEST_F(DispatchMessageTest, AnOfflineReceiptOutsideACommitWaitsForTheDrainsDurableCommit) {
  ASSERT_TRUE(batch_->drain_active());
  auto held = std::make_shared<MessageInfo>(*ds_info("H1", kDsPeer, kDsPeerDevice));
  held->offline = true;
  queue_delivery_receipt(client_, held);  // e.g. a message that carried only a sender key
  settle();
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_EQ(dispatcher_->held_offline_receipts(), 1U);

  // A failed drain commit sends nothing.
  auto staged = std::make_shared<MessageInfo>(*ds_info("H2", kDsPeer, kDsPeerDevice));
  staged->offline = true;
  EXPECT_EQ(dispatch(dm_text("x"), staged).kind, DispatchOutcome::Kind::Staged);
  fail_signal_flush_ = true;
  EXPECT_FALSE(wait(batch_->finish_drain(std::nullopt, std::nullopt, false)));
  settle();
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_EQ(dispatcher_->held_offline_receipts(), 1U);

  // The durable one sends both, as one aggregate receipt.
  fail_signal_flush_ = false;
  EXPECT_TRUE(wait(batch_->finish_drain(std::nullopt, std::nullopt, false)));
  settle();
  ASSERT_EQ(hsink_->written.size(), 1U);
  EXPECT_EQ(ds_attr(hsink_->written[0], "id"), "H2");
  ASSERT_NE(hsink_->written[0].children(), nullptr);
  EXPECT_EQ(ds_attr(hsink_->written[0].children()->front().children()->front(), "id"), "H1");
  EXPECT_EQ(dispatcher_->held_offline_receipts(), 0U);
}

TEST_F(DispatchMessageTest, HeldOfflineReceiptsOfAnOlderConnectionAreDropped) {
  auto held = std::make_shared<MessageInfo>(*ds_info("H3", kDsPeer, kDsPeerDevice));
  held->offline = true;
  queue_delivery_receipt(client_, held);
  EXPECT_EQ(dispatcher_->held_offline_receipts(), 1U);
  client_->advance_generation();
  dispatcher_->flush_held_offline_receipts();
  settle();
  EXPECT_TRUE(hsink_->written.empty());
  EXPECT_EQ(dispatcher_->held_offline_receipts(), 0U);

  queue_delivery_receipt(client_, held);
  dispatcher_->flush_held_offline_receipts();
  settle();
  ASSERT_EQ(hsink_->written.size(), 1U);
  EXPECT_EQ(ds_attr(hsink_->written[0], "id"), "H3");
}

}  // namespace
}  // namespace ferrule::message::dispatch::test
