// The resend memory: recording rules, bounds, time to live and the
// alternate-key link.
#include <gtest/gtest.h>

#include <memory>

#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/message/receive/plaintext/dispatch_dedup.h"
#include "ferrule/src/message/special/tests/own_account_fixture.h"

namespace ferrule::message::receive::plaintext {
namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::message::commit_batch::CommitFlag;
using ferrule::message::special::test::oa_info;
using ferrule::message::special::test::oa_jid;

Fingerprint dd_print(std::uint8_t n) {
  Fingerprint print{};
  print.fill(n);
  return print;
}

class DispatchDedupTest : public ::testing::Test {
 protected:
  std::shared_ptr<ferrule::ferrobase::support::ManualClock> clock =
      std::make_shared<ferrule::ferrobase::support::ManualClock>();
};

TEST_F(DispatchDedupTest, RecordingRules) {
  DispatchDedupMemory memory({.capacity = 16, .time_to_live = std::nullopt}, clock);
  BatchState resend_state;
  EXPECT_FALSE(memory.record(7, dd_print(1), kOriginResend, false, resend_state));
  BatchState commit_state;
  EXPECT_TRUE(memory.record(7, dd_print(1), kOriginCommit, true, commit_state));  // phone resend, then committed

  BatchState first;
  EXPECT_FALSE(memory.record(9, dd_print(2), kOriginCommit, false, first));
  BatchState second;
  EXPECT_FALSE(memory.record(9, dd_print(2), kOriginCommit, false, second));  // committed twice: never seen

  BatchState states;
  for (std::uint8_t n = 10; n < 18; ++n) EXPECT_FALSE(memory.record(11, dd_print(n), kOriginCommit, false, states));
  ASSERT_TRUE(states->settle(CommitFlag::kCommitted));
  // A ninth fingerprint is not kept: the resend check does not know it.
  EXPECT_TRUE(memory.has_live(11, 0));
  EXPECT_TRUE(memory.suppresses(11, 0, dd_print(17), false));
  EXPECT_FALSE(memory.suppresses(11, 0, dd_print(18), false));
}

TEST_F(DispatchDedupTest, BoundedByCapacityAndTimeToLive) {
  DispatchDedupMemory memory({.capacity = 3, .time_to_live = std::chrono::minutes(10)}, clock);
  for (std::uint64_t key = 1; key <= 10; ++key) {
    BatchState state;
    (void)memory.record(key, dd_print(1), kOriginCommit, false, state);
  }
  EXPECT_EQ(memory.size(), 3u);
  EXPECT_FALSE(memory.has_live(1, 0));
  EXPECT_TRUE(memory.has_live(10, 0));
  clock->advance(std::chrono::minutes(10));
  EXPECT_FALSE(memory.has_live(10, 0));
  EXPECT_EQ(memory.size(), 2u);

  DispatchDedupMemory off({.capacity = 0}, clock);
  BatchState state;
  EXPECT_FALSE(off.record(1, dd_print(1), kOriginCommit, false, state));
  EXPECT_FALSE(off.has_live(1, 0));
  EXPECT_EQ(off.size(), 0u);
}

TEST_F(DispatchDedupTest, AlternateKeyCountsOnlyForPhoneResendsLinkedOnce) {
  DispatchDedupMemory memory({.capacity = 16}, clock);
  BatchState commit_state;
  (void)memory.record(100, dd_print(1), kOriginCommit, false, commit_state);
  EXPECT_FALSE(memory.has_live(200, 100));  // a commit under the other key does not count

  BatchState resend_state;
  (void)memory.record(101, dd_print(2), kOriginResend, false, resend_state);
  EXPECT_TRUE(memory.has_live(201, 101));   // links 101 to 201
  EXPECT_TRUE(memory.suppresses(201, 101, dd_print(2), false));
  EXPECT_FALSE(memory.has_live(202, 101));  // another primary key: refused
}

TEST_F(DispatchDedupTest, MessageKeysSeparateChatsSendersAndOwnFlag) {
  const auto peer = oa_jid("4915112345678", JidServer::Pn, 1);
  auto base = oa_info(peer, false, "ID1");
  auto other_id = oa_info(peer, false, "ID2");
  auto own = oa_info(peer, true, "ID1");
  EXPECT_NE(message_key_hash(*base), message_key_hash(*other_id));
  EXPECT_NE(message_key_hash(*base), message_key_hash(*own));
  EXPECT_EQ(message_key_hash(*base), message_key_hash(*oa_info(oa_jid("4915112345678", JidServer::Pn, 5), false, "ID1")));

  auto group_a = oa_info(peer, false, "ID1");
  group_a->source.chat = oa_jid("1203630", JidServer::Group);
  group_a->source.is_group = true;
  auto group_b = std::make_shared<MessageInfo>(*group_a);
  group_b->source.sender = oa_jid("4915199999999", JidServer::Pn, 1);
  EXPECT_NE(message_key_hash(*group_a), message_key_hash(*group_b));

  EXPECT_EQ(alternate_message_key_hash(*base), 0u);
  base->source.peer = oa_jid("700000000099", JidServer::Lid, 1);
  EXPECT_NE(alternate_message_key_hash(*base), 0u);
  EXPECT_NE(alternate_message_key_hash(*base), message_key_hash(*base));
}

}  // namespace
}  // namespace ferrule::message::receive::plaintext
