// A peer that reinstalls gets a new identity and a new session; messages it
// sent before, still in flight, decrypt with the archived session. Such a
// late message must neither write the old identity back nor make the old
// session current again.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"
#include "ferrule/ferroschema/proto/signal_session.pb.h"

namespace ferrule::ferrobase::libsignal::testing {
namespace {

class IdentityChangeTest : public ::testing::Test {
 protected:
  Device alice{"alice@lid", 21};
  Device bob{"bob@lid", 22};
  Device new_bob{"bob@lid", 23};  // bob reinstalled: same address, new identity

  Wire send(Device& from, const Device& to, std::string_view text) {
    auto m = from.encrypt_to(to, text);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    return m ? to_wire(*m) : Wire{};
  }
  Result<DecryptResult> receive(Device& at, const Device& from, const Wire& w) {
    return at.decrypt_from(from, w.bytes, w.pre_key);
  }
  [[nodiscard]] PublicKey32 stored_identity_of_bob() const {
    return alice.identities.known.at(std::string(bob.address.text()));
  }
  [[nodiscard]] PublicKey32 current_session_identity_of_bob() const {
    return alice.sessions.peek(bob.address)->current()->remote_identity_key().value().value();
  }
  /// Alice accepts bob's new identity (the user confirmed it), then goes
  /// back to trusting only known keys.
  void alice_accepts(const Wire& first_from_new_bob) {
    alice.identities.trust_all = true;
    auto r = receive(alice, new_bob, first_from_new_bob);
    alice.identities.trust_all = false;
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->identity_changed);
    ASSERT_EQ(stored_identity_of_bob(), new_bob.identities.own.public_key);
  }
};

TEST_F(IdentityChangeTest, LateWhisperOnArchivedSessionKeepsTheNewIdentity) {
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  ASSERT_TRUE(receive(bob, alice, send(alice, bob, "hello")).has_value());
  ASSERT_TRUE(receive(alice, bob, send(bob, alice, "hi")).has_value());
  const Wire late = send(bob, alice, "sent before the reinstall");
  ASSERT_FALSE(late.pre_key);

  ASSERT_TRUE(new_bob.establish_with(alice).has_value());
  alice_accepts(send(new_bob, alice, "new install"));

  auto r = receive(alice, bob, late);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(text_of(r->plaintext), "sent before the reinstall");
  EXPECT_FALSE(r->identity_changed);
  EXPECT_EQ(stored_identity_of_bob(), new_bob.identities.own.public_key);
  EXPECT_EQ(current_session_identity_of_bob(), new_bob.identities.own.public_key);
  // The late message is used up in the archived state: a replay is refused.
  auto replay = receive(alice, bob, late);
  ASSERT_FALSE(replay.has_value());
  EXPECT_EQ(replay.error().kind(), core::SignalErrorKind::DuplicatedMessage);

  // The new install's next message (still a pre-key message) is accepted
  // under trust on first use, and alice's answer reaches the new install.
  auto next = receive(alice, new_bob, send(new_bob, alice, "still me"));
  ASSERT_TRUE(next.has_value()) << next.error().message();
  EXPECT_EQ(text_of(next->plaintext), "still me");
  const Wire answer = send(alice, new_bob, "welcome back");
  EXPECT_FALSE(answer.pre_key);
  auto got = receive(new_bob, alice, answer);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(text_of(got->plaintext), "welcome back");
}

TEST_F(IdentityChangeTest, LatePreKeyMessageOfArchivedSessionKeepsTheNewIdentity) {
  ASSERT_TRUE(bob.establish_with(alice).has_value());
  ASSERT_TRUE(receive(alice, bob, send(bob, alice, "first")).has_value());
  const Wire late = send(bob, alice, "second, delayed");
  ASSERT_TRUE(late.pre_key);

  ASSERT_TRUE(new_bob.establish_with(alice).has_value());
  alice_accepts(send(new_bob, alice, "new install"));

  // Whatever the trust policy says about the old key, it is not written back.
  alice.identities.trust_all = true;
  auto r = receive(alice, bob, late);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(text_of(r->plaintext), "second, delayed");
  EXPECT_FALSE(r->identity_changed);
  EXPECT_FALSE(r->pre_key_id.has_value());
  EXPECT_EQ(stored_identity_of_bob(), new_bob.identities.own.public_key);
  EXPECT_EQ(current_session_identity_of_bob(), new_bob.identities.own.public_key);

  alice.identities.trust_all = false;
  const Wire answer = send(alice, new_bob, "answer");
  auto got = receive(new_bob, alice, answer);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(text_of(got->plaintext), "answer");
}

/// Under trust on first use the old key is refused before anything changes.
TEST_F(IdentityChangeTest, LatePreKeyMessageUnderTrustOnFirstUseIsRefused) {
  ASSERT_TRUE(bob.establish_with(alice).has_value());
  ASSERT_TRUE(receive(alice, bob, send(bob, alice, "first")).has_value());
  const Wire late = send(bob, alice, "second, delayed");
  ASSERT_TRUE(new_bob.establish_with(alice).has_value());
  alice_accepts(send(new_bob, alice, "new install"));
  const auto before = alice.sessions.raw(bob.address);

  auto r = receive(alice, bob, late);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), core::SignalErrorKind::UntrustedIdentity);
  EXPECT_EQ(alice.sessions.raw(bob.address), before);
  EXPECT_EQ(stored_identity_of_bob(), new_bob.identities.own.public_key);
}

/// An archived state of the same identity is still promoted, and its
/// identity saved (the expected path for a state that is merely older).
TEST_F(IdentityChangeTest, ArchivedStateOfTheSameIdentityBecomesCurrent) {
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  ASSERT_TRUE(receive(bob, alice, send(alice, bob, "hello")).has_value());
  ASSERT_TRUE(receive(alice, bob, send(bob, alice, "hi")).has_value());
  const Wire late = send(bob, alice, "late");
  ASSERT_TRUE(alice.establish_with(bob).has_value());  // a second session, same identity
  const auto newer_base = alice.sessions.peek(bob.address)->alice_base_key().value();

  auto r = receive(alice, bob, late);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->identity_changed);
  const auto record = alice.sessions.peek(bob.address);
  EXPECT_NE(record->alice_base_key().value(), newer_base);  // the older session is current again
  EXPECT_EQ(record->archived_count(), 1u);
}

/// A stored session of version 2 with an unacknowledged pre-key cannot
/// build a pre-key message any receiver parses: encryption fails with an
/// error, and the record is left as it was.
TEST(OldVersionSessionTest, PreKeyEncryptOnVersion2SessionIsAnError) {
  Device alice{"alice@lid", 24};
  Device bob{"bob@lid", 25};
  ASSERT_TRUE(alice.establish_with(bob).has_value());
  {
    auto record = alice.sessions.peek(bob.address).value();
    record.current_mut()->mutable_structure().clear_session_version();  // reads as version 2
    ASSERT_EQ(record.current()->session_version(), 2u);
    ASSERT_TRUE(run_task(alice.sessions.store_session(bob.address, std::move(record))).has_value());
  }
  const auto before = alice.sessions.raw(bob.address);
  auto m = alice.encrypt_to(bob, "x");
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().kind(), core::SignalErrorKind::UnrecognizedCiphertextVersion);
  EXPECT_EQ(m.error().message(), "ciphertext version was unrecognized <2>");
  EXPECT_EQ(alice.sessions.raw(bob.address), before);
  // The address is not left checked out.
  EXPECT_FALSE(alice.encrypt_to(bob, "y").has_value());
  EXPECT_EQ(alice.sessions.entries.at(std::string(bob.address.text())).checkout_id, 0u);
}

}  // namespace
}  // namespace ferrule::ferrobase::libsignal::testing
