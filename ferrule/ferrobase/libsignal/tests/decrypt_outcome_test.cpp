// Decryption against a whole record: which states a message may try, what
// an uncommitted outcome leaves behind, and how far ahead a message may be.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"

namespace ferrule::ferrobase::libsignal::testing {
namespace {

using core::SignalErrorKind;

/// Bob holds a record whose archived state (index 0) can decrypt Alice's
/// message `late`, which skips one message of its chain (so the archived
/// state changes chains and keeps a snapshot); Bob's current state, set up
/// afterwards from Alice's bundle, cannot decrypt it.
class ArchivedDecryptTest : public ::testing::Test {
 protected:
  Device alice{"alice@lid", 41};
  Device bob{"bob@lid", 42};
  Wire skipped;
  Wire late;
  SessionRecord record;
  core::ChaChaRandom random{std::array<std::uint8_t, 32>{42}};

  void SetUp() override {
    ASSERT_TRUE(alice.establish_with(bob).has_value());
    ASSERT_TRUE(bob.decrypt_from(alice, to_wire(alice.encrypt_to(bob, "hello").value()).bytes, true).has_value());
    ASSERT_TRUE(alice.decrypt_from(bob, to_wire(bob.encrypt_to(alice, "hi").value()).bytes, false).has_value());
    skipped = to_wire(alice.encrypt_to(bob, "skipped").value());
    late = to_wire(alice.encrypt_to(bob, "late").value());
    ASSERT_TRUE(bob.establish_with(alice).has_value());
    record = *bob.sessions.peek(alice.address);
    ASSERT_EQ(record.archived_count(), 1u);
  }

  std::expected<DecryptOutcome, SignalError> decrypt(const Wire& w, MessageType type) {
    input_message_ = SignalMessage::from_bytes(w.bytes).value();
    input_.emplace(SessionDecryptInput::borrowed(*input_message_));
    return decrypt_with_session_record(record, *input_, type, alice.address, random);
  }
  [[nodiscard]] Bytes stored() const { return record.to_stored(std::nullopt); }

 private:
  std::optional<SignalMessage> input_message_;
  std::optional<SessionDecryptInput> input_;
};

TEST_F(ArchivedDecryptTest, DroppingAnArchivedOutcomeRestoresTheStateAndItsPlace) {
  const Bytes before = stored();
  {
    auto outcome = decrypt(late, MessageType::Whisper);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_TRUE(outcome->used_archived_state());
    // While the outcome lives, its state is out of the archive.
    EXPECT_EQ(record.archived_count(), 0u);
  }
  EXPECT_EQ(stored(), before);
  // The same message still decrypts afterwards, as the first time.
  auto again = decrypt(late, MessageType::Whisper);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(text_of(again->commit()), "late");
}

TEST_F(ArchivedDecryptTest, CommittingAnArchivedOutcomePromotesItsState) {
  const Bytes current_base = record.alice_base_key().value();
  auto outcome = decrypt(late, MessageType::Whisper);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(text_of(outcome->commit()), "late");
  EXPECT_NE(record.alice_base_key().value(), current_base);
  ASSERT_EQ(record.archived_count(), 1u);
  // The skipped message's key was kept by the promoted state.
  auto skipped_outcome = decrypt(skipped, MessageType::Whisper);
  ASSERT_TRUE(skipped_outcome.has_value()) << skipped_outcome.error().message();
  EXPECT_FALSE(skipped_outcome->used_archived_state());
  EXPECT_EQ(text_of(skipped_outcome->commit()), "skipped");
}

TEST_F(ArchivedDecryptTest, CommitKeepingCurrentLeavesTheCurrentState) {
  const Bytes current_base = record.alice_base_key().value();
  auto outcome = decrypt(late, MessageType::Whisper);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(text_of(outcome->commit_keeping_current()), "late");
  EXPECT_EQ(record.alice_base_key().value(), current_base);
  ASSERT_EQ(record.archived_count(), 1u);
  // The archived state moved on: the message is used up there, and the
  // skipped one still decrypts with it.
  auto replay = decrypt(late, MessageType::Whisper);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().kind(), SignalErrorKind::DuplicatedMessage);
  auto skipped_outcome = decrypt(skipped, MessageType::Whisper);
  ASSERT_TRUE(skipped_outcome.has_value());
  EXPECT_EQ(text_of(skipped_outcome->commit_keeping_current()), "skipped");
}

/// A pre-key message is tried with the current state only: the archived
/// state that could decrypt it is neither tried nor changed.
TEST_F(ArchivedDecryptTest, PreKeyMessagesDoNotTryArchivedStates) {
  const Bytes before = stored();
  auto outcome = decrypt(late, MessageType::PreKey);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), SignalErrorKind::BadMac);
  EXPECT_EQ(stored(), before);
}

/// How far ahead of its receiving chain a message may be: 2000 for a peer,
/// 25000 for another device of the own account (same identity key).
TEST(FutureLimitTest, PeerAndOwnDeviceLimits) {
  const struct {
    bool own_device;
    std::uint32_t jump;
    bool accepted;
  } cases[] = {{false, 2000, true}, {false, 2001, false}, {true, 2001, true}, {true, 25000, true}, {true, 25001, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "own device " << c.own_device << ", jump " << c.jump);
    Device sender{"me@lid", 51};
    Device receiver{c.own_device ? "me:2@lid" : "peer@lid", 52};
    if (c.own_device) receiver.share_identity_of(sender);
    ASSERT_TRUE(sender.establish_with(receiver).has_value());
    ASSERT_TRUE(receiver.decrypt_from(sender, to_wire(sender.encrypt_to(receiver, "0").value()).bytes, true));
    // Move the sender's chain `jump` steps ahead, as if it had sent that many
    // messages that never arrived.
    {
      auto stored = sender.sessions.peek(receiver.address).value();
      auto& state = *stored.current_mut();
      ChainKey chain = state.sender_chain_key().value();
      for (std::uint32_t i = 0; i < c.jump; ++i) chain.key = next_chain_key(chain.key);
      chain.index += c.jump;
      ASSERT_TRUE(state.set_sender_chain_key(chain).has_value());
      stored.reserved_index = 0;
      ASSERT_TRUE(run_task(sender.sessions.store_session(receiver.address, std::move(stored))).has_value());
    }
    const Wire far = to_wire(sender.encrypt_to(receiver, "far").value());
    const auto before = receiver.sessions.raw(sender.address);
    auto r = receiver.decrypt_from(sender, far.bytes, far.pre_key);
    ASSERT_EQ(r.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(text_of(r->plaintext), "far");
      continue;
    }
    EXPECT_EQ(r.error().kind(), SignalErrorKind::InvalidMessage);
    EXPECT_EQ(receiver.sessions.raw(sender.address), before);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::testing
