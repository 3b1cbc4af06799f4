// The pairwise pass and the message-level decisions around it, with fake
// peers that encrypt real pre-key and whisper messages: first messages and
// follow-ups, duplicates, every failure row (malformed envelope, bad MAC,
// no session), the retry counter and its bound, the bound on background
// retry work, plaintext-handling failures, a changed identity, the
// phone-number-to-LID migration retry, group senders, a torn-down
// connection, and the log level of hidden failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "ferrule/src/message/receive/decrypt/failure_reason.h"
#include "ferrule/src/message/receive/decrypt/process_enc_nodes.h"
#include "ferrule/src/message/receive/decrypt/tests/decrypt_fixture.h"
#include "ferrule/src/message/receive/decrypt/undecryptable.h"
#include "testkit/support/log_capture.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::message::receive::decrypt::testing {
namespace {

using ::testing::ElementsAre;
using ferrule::retry::RetryReason;

Bytes pw_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string pw_string(const plaintext::DecryptedChild& child) {
  return std::string(child.plaintext.begin(), child.plaintext.end());
}

class SessionBatchTest : public DecryptFixture {
 protected:
  /// A peer whose first message the client has decrypted and answered, so
  /// that its next messages are whisper messages.
  std::unique_ptr<testkit::localservice::PeerAccount> answered_peer(std::string_view seed, std::uint32_t id) {
    auto peer = peer_with_session(seed, id);
    process(direct(peer->device(0)->jid(), {sealed_by(*peer->device(0), pw_text("hello"))}, "first"));
    answer(*peer->device(0), client_jid_);
    seen_ = Seen{};
    return peer;
  }
};

TEST_F(SessionBatchTest, AFirstMessageAndItsFollowUpsAreHandedOnInStanzaOrderAfterTheLockIsFree) {
  auto peer = peer_with_session("pw-first", 21);
  auto& device = *peer->device(0);
  const auto first = sealed_by(device, pw_text("hello"));
  ASSERT_EQ(first.enc_type, EncType::Pkmsg);
  process(direct(device.jid(), {first}, "A"));
  ASSERT_EQ(seen_.plaintexts.size(), 1u);
  EXPECT_EQ(pw_string(seen_.plaintexts[0]), "hello");
  EXPECT_EQ(seen_.plaintexts[0].enc_type, "pkmsg");
  EXPECT_EQ(seen_.flush_schedules, 1);
  // The consumed one-time pre-key goes with the next flush of the cache.
  ASSERT_TRUE(run(cache_->flush(*backend_)));
  EXPECT_FALSE(run(sqlite_->get_prekey(21)).value().has_value());

  answer(device, client_jid_);
  auto two = sealed_by(device, pw_text("two"), 0);
  auto three = sealed_by(device, pw_text("three"), 1);
  ASSERT_EQ(two.enc_type, EncType::Msg);
  process(direct(device.jid(), {two, three}, "B"));
  ASSERT_EQ(seen_.plaintexts.size(), 3u);
  EXPECT_EQ(pw_string(seen_.plaintexts[1]), "two");
  EXPECT_EQ(pw_string(seen_.plaintexts[2]), "three");
  EXPECT_EQ(seen_.plaintexts[2].position, 1u);
  EXPECT_TRUE(seen_.nacks.empty());
  EXPECT_TRUE(seen_.retries.empty());
  EXPECT_TRUE(recorder_->failures().empty());
  EXPECT_EQ(recorder_->undecryptable(), 0u);
}

TEST_F(SessionBatchTest, ADeliveredAgainMessageIsNotHandedOnTwiceButReplayed) {
  auto peer = answered_peer("pw-dup", 22);
  const auto entry = sealed_by(*peer->device(0), pw_text("once"));
  process(direct(peer->device(0)->jid(), {entry}, "D"));
  process(direct(peer->device(0)->jid(), {entry}, "D"));
  ASSERT_EQ(seen_.plaintexts.size(), 1u);
  // Not lost: the replay from the pending-inbound buffer runs instead.
  EXPECT_EQ(seen_.replays, 1);
  EXPECT_TRUE(seen_.retries.empty());
  EXPECT_TRUE(seen_.nacks.empty());
  EXPECT_TRUE(recorder_->failures().empty());
  EXPECT_EQ(recorder_->undecryptable(), 0u);
}

TEST_F(SessionBatchTest, EachFailureGetsItsEventAndItsAnswer) {
  struct Case {
    std::string name;
    std::function<ClassifiedMessage(SessionBatchTest&, testkit::localservice::PeerDevice&)> make;
    DecryptFailureReason reason;
    std::optional<RetryReason> retry;  // none: a nack
    std::vector<std::int32_t> nacks;
  };
  const std::vector<Case> cases = {
      {"malformed",
       [](SessionBatchTest&, testkit::localservice::PeerDevice& d) {
         return direct(d.jid(), {entry_of(EncType::Pkmsg, Bytes{0x33, 0x01, 0x02}, 0)}, "X1");
       },
       DecryptFailureReason::InvalidCiphertext, std::nullopt, {487}},
      {"bad mac",
       [](SessionBatchTest& t, testkit::localservice::PeerDevice& d) {
         auto entry = t.sealed_by(d, pw_text("tampered"));
         Bytes bytes(entry.ciphertext.span().begin(), entry.ciphertext.span().end());
         bytes.back() ^= 0x01;
         return direct(d.jid(), {entry_of(entry.enc_type, bytes, 0)}, "X2");
       },
       DecryptFailureReason::BadMac, RetryReason::BadMac, {}},
      {"no session",
       [](SessionBatchTest& t, testkit::localservice::PeerDevice& d) {
         // A whisper message from a device the client has no session with.
         return direct(d.jid().with_device(7), {t.sealed_by(d, pw_text("x"))}, "X3");
       },
       DecryptFailureReason::NoSession, RetryReason::NoSession, {}},
  };
  std::uint32_t prekey = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto peer = answered_peer("pw-fail-" + c.name, prekey++);
    recorder_->events.clear();
    process(c.make(*this, *peer->device(0)));
    EXPECT_TRUE(seen_.plaintexts.empty());
    EXPECT_THAT(recorder_->failures(), ElementsAre(c.reason));
    EXPECT_EQ(recorder_->undecryptable(), 1u);
    EXPECT_EQ(seen_.nacks, c.nacks);
    if (c.retry) {
      ASSERT_EQ(seen_.retries.size(), 1u);
      EXPECT_EQ(seen_.retries[0].reason, *c.retry);
      EXPECT_EQ(seen_.retries[0].count, 1);
      EXPECT_EQ(seen_.acks, 1);
    } else {
      EXPECT_TRUE(seen_.retries.empty());
      EXPECT_EQ(seen_.acks, 0);
    }
  }
}

TEST_F(SessionBatchTest, RetryCountsGoUpToFiveAndThenOnlyTheStanzaIsAcknowledged) {
  auto peer = answered_peer("pw-count", 41);
  auto entry = sealed_by(*peer->device(0), pw_text("tampered"));
  Bytes bytes(entry.ciphertext.span().begin(), entry.ciphertext.span().end());
  bytes.back() ^= 0x01;
  for (int i = 0; i < 6; ++i) process(direct(peer->device(0)->jid(), {entry_of(EncType::Msg, bytes, 0)}, "R"));
  std::vector<int> counts;
  for (const auto& r : seen_.retries) counts.push_back(r.count);
  EXPECT_THAT(counts, ElementsAre(1, 2, 3, 4, 5));
  EXPECT_EQ(seen_.acks, 6);
  // One event per message id.
  EXPECT_EQ(recorder_->undecryptable(), 1u);
}

TEST_F(SessionBatchTest, TheSendersOwnRetryCountIsContinued) {
  auto peer = answered_peer("pw-seed", 42);
  auto entry = sealed_by(*peer->device(0), pw_text("tampered"));
  Bytes bytes(entry.ciphertext.span().begin(), entry.ciphertext.span().end());
  bytes.back() ^= 0x01;
  auto message = direct(peer->device(0)->jid(), {entry_of(EncType::Msg, bytes, 0)}, "S");
  message.sender_retry_count = 3;
  process(std::move(message));
  ASSERT_EQ(seen_.retries.size(), 1u);
  EXPECT_EQ(seen_.retries[0].count, 4);
}

TEST_F(SessionBatchTest, BackgroundRetryWorkIsBoundedAndTheRefusedMessageStaysUnacknowledged) {
  ferrule::ferrobase::store::testing::Gate gate;
  auto hooks = make_hooks();
  hooks->retry_budget = std::make_shared<RetryBudget>(2);
  hooks->send_retry_receipt = [this, &gate](ClientPtr, RetryRequest request)
      -> Task<std::expected<ferrule::retry::RetryOutcome, GeneralError>> {
    seen_.retries.push_back(request);
    co_await gate.pass();
    co_return ferrule::retry::RetryOutcome{.sent = true};
  };
  hooks_ = hooks;
  auto peer = answered_peer("pw-budget", 43);
  for (int i = 0; i < 3; ++i) {
    auto entry = sealed_by(*peer->device(0), pw_text("tampered"));
    Bytes bytes(entry.ciphertext.span().begin(), entry.ciphertext.span().end());
    bytes.back() ^= 0x01;
    process(direct(peer->device(0)->jid(), {entry_of(EncType::Msg, bytes, 0)}, "B" + std::to_string(i)));
  }
  EXPECT_EQ(seen_.retries.size(), 2u);
  EXPECT_EQ(hooks->retry_budget->in_flight(), 2u);
  EXPECT_EQ(hooks->retry_budget->refused(), 1u);
  EXPECT_EQ(recorder_->undecryptable(), 3u);
  gate.open();
  settle();
  EXPECT_EQ(seen_.acks, 2);
  EXPECT_EQ(hooks->retry_budget->in_flight(), 0u);
}

TEST_F(SessionBatchTest, AnUndecryptableMessageFromAnotherOwnDeviceGetsOnlyItsReceipt) {
  auto peer = answered_peer("pw-own", 52);
  const Jid own_device = own_device_jid(JidServer::Pn).with_device(2);
  auto message = direct(own_device, {sealed_by(*peer->device(0), pw_text("x"))}, "O");
  auto info = std::make_shared<MessageInfo>(*info_of(own_device, Jid::with_user("15550001111"), "O"));
  info->source.is_from_me = true;
  info->recipient = Jid::with_user("15550001111");
  message.info = info;
  process(std::move(message));
  EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::NoSession));
  EXPECT_EQ(recorder_->undecryptable(), 1u);
  EXPECT_TRUE(seen_.retries.empty());
  EXPECT_EQ(seen_.receipts, 1);
  EXPECT_EQ(seen_.acks, 0);
}

TEST_F(SessionBatchTest, AFailedPlaintextIsNackedAndTheNextOnesAreStillHandled) {
  auto peer = answered_peer("pw-plain", 44);
  auto& d = *peer->device(0);
  fail_plaintext_at_ = 1;
  process(direct(d.jid(), {sealed_by(d, pw_text("a"), 0), sealed_by(d, pw_text("b"), 1), sealed_by(d, pw_text("c"), 2)},
                 "P"));
  EXPECT_EQ(seen_.plaintexts.size(), 3u);
  EXPECT_EQ(seen_.nacks, std::vector<std::int32_t>{491});
  EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::ProcessingFailed));
  EXPECT_EQ(recorder_->undecryptable(), 1u);
  EXPECT_TRUE(seen_.retries.empty());
}

TEST_F(SessionBatchTest, OnlyASenderKeyDistributionLetsTheReceiptGoOut) {
  auto peer = answered_peer("pw-skdm", 45);
  skdm_only_ = true;
  process(direct(peer->device(0)->jid(), {sealed_by(*peer->device(0), pw_text("skdm"))}, "K"));
  EXPECT_EQ(seen_.receipts, 1);
}

TEST_F(SessionBatchTest, AChangedIdentityIsAcceptedAndItsFollowUpStartsOnce) {
  auto peer = answered_peer("pw-identity", 46);
  // The contact re-installed: same number, new keys, a new session.
  auto reinstalled = make_peer("pw-identity-new", 15550001111);
  ASSERT_TRUE(reinstalled->device(0)->start_session(client_jid_, client_bundle(47)));
  auto& d = *reinstalled->device(0);
  process(direct(d.jid(), {sealed_by(d, pw_text("new"), 0), sealed_by(d, pw_text("again"), 1)}, "I"));
  ASSERT_EQ(seen_.plaintexts.size(), 2u);
  EXPECT_EQ(pw_string(seen_.plaintexts[0]), "new");
  EXPECT_THAT(seen_.identity_follow_ups, ElementsAre(d.jid()));
  EXPECT_TRUE(recorder_->failures().empty());
}

TEST_F(SessionBatchTest, ALidSenderWhoseStateLivesUnderItsPhoneNumberIsMigratedAndDecrypted) {
  auto peer = answered_peer("pw-migrate", 48);
  auto& d = *peer->device(0);
  const Jid lid = Jid::with_user_server("900100200", JidServer::Lid);
  bool lock_was_free = false;
  lid_to_phone_["900100200"] = "15550001111";
  migrate_ = [this, &d, lid, &lock_was_free](std::string, std::string) -> Task<bool> {
    // The pass gave the sender's lock back for the migration.
    auto object = co_await ferrule::cache::lock_object(caches_->session_locks,
                                                       std::string(protocol::with_jid(lid).text()));
    lock_was_free = object->try_lock().has_value();
    auto record = co_await adapter_->load_session(protocol::with_jid(d.jid()));
    if (!record || !*record) co_return false;
    static_cast<void>(co_await adapter_->store_session(protocol::with_jid(lid), std::move(**record)));
    auto key = co_await adapter_->get_identity(protocol::with_jid(d.jid()));
    if (key && *key) static_cast<void>(co_await adapter_->save_identity(protocol::with_jid(lid), **key));
    co_return true;
  };
  process(direct(lid, {sealed_by(d, pw_text("via lid"))}, "L"));
  ASSERT_EQ(seen_.plaintexts.size(), 1u);
  EXPECT_EQ(pw_string(seen_.plaintexts[0]), "via lid");
  EXPECT_TRUE(lock_was_free);
  EXPECT_EQ(seen_.migrations.size(), 1u);
  EXPECT_TRUE(seen_.retries.empty());
  EXPECT_TRUE(recorder_->failures().empty());
}

TEST_F(SessionBatchTest, MigrationIsTriedOnlyForALidSenderWithAKnownPhoneNumber) {
  auto peer = answered_peer("pw-nomigrate", 49);
  auto& d = *peer->device(0);
  // A LID sender without a known phone number.
  process(direct(Jid::with_user_server("900100299", JidServer::Lid), {sealed_by(d, pw_text("x"))}, "N1"));
  // A phone-number sender without a session.
  process(direct(d.jid().with_device(9), {sealed_by(d, pw_text("y"))}, "N2"));
  EXPECT_TRUE(seen_.migrations.empty());
  ASSERT_EQ(seen_.retries.size(), 2u);
  EXPECT_EQ(seen_.retries[0].reason, RetryReason::NoSession);
  EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::NoSession, DecryptFailureReason::NoSession));
}

TEST_F(SessionBatchTest, NothingIsDecryptedForAGroupSenderOrAfterTheConnectionChanged) {
  auto peer = answered_peer("pw-skip", 50);
  auto& d = *peer->device(0);
  auto status = direct(Jid::with_user_server("status", JidServer::Broadcast),
                       {sealed_by(d, pw_text("p"), 0), entry_of(EncType::Skmsg, Bytes{1, 2, 3}, 1)}, "G");
  status.info = info_of(Jid::with_user_server("status", JidServer::Broadcast),
                        Jid::with_user_server("status", JidServer::Broadcast), "G");
  // Sent at the clock's time: a current status, not an expired one.
  process(std::move(status));
  EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::NotAttempted, DecryptFailureReason::NotAttempted));
  EXPECT_EQ(recorder_->undecryptable(), 1u);

  recorder_->events.clear();
  const int schedules = seen_.flush_schedules;
  auto stale = direct(d.jid(), {sealed_by(d, pw_text("q"), 0)}, "T");
  run(process_enc_nodes(client_, std::move(stale), client_->connection_generation() + 1, hooks_));
  settle();
  EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::NotAttempted));
  EXPECT_TRUE(seen_.plaintexts.empty());
  EXPECT_EQ(seen_.flush_schedules, schedules);
  EXPECT_EQ(recorder_->undecryptable(), 0u);
}

TEST_F(SessionBatchTest, HiddenFailuresAreLoggedAtDebugLoudOnesAtWarn) {
  auto peer = answered_peer("pw-hide", 51);
  const auto logger = ferrule::ferrobase::support::logger_for("ferrule::message::receive");
  const auto level = logger->level();
  logger->set_level(spdlog::level::debug);
  for (const bool loud : {false, true}) {
    testkit::support::LogCapture log("ferrule::message::receive");
    auto entry = sealed_by(*peer->device(0), pw_text("tampered"));
    Bytes bytes(entry.ciphertext.span().begin(), entry.ciphertext.span().end());
    bytes.back() ^= 0x01;
    auto message = direct(peer->device(0)->jid(), {entry_of(EncType::Msg, bytes, 0)}, loud ? "H1" : "H0");
    message.loud = loud;
    process(std::move(message));
    const std::string expected = std::string(loud ? "warning" : "debug") + " [msg:" + (loud ? "H1" : "H0") +
                                 "] Decryption failed for msg message from ";
    bool found = false;
    for (const auto& line : log.lines()) found = found || line.starts_with(expected);
    EXPECT_TRUE(found) << expected;
    ASSERT_FALSE(seen_.retries.empty());
    EXPECT_EQ(seen_.retries.back().suppress_meta, loud);
  }
  logger->set_level(level);
}

TEST(DecryptFailureReasonTest, EngineErrorsMapToTheirReasons) {
  using ferrule::ferrobase::libsignal::core::MessageType;
  using ferrule::ferrobase::libsignal::core::SignalError;
  const auto fallback = DecryptFailureReason::SessionError;
  EXPECT_EQ(failure_reason_from_error(SignalError::invalid_session("receiver chain is closed"), fallback), fallback);
  EXPECT_EQ(failure_reason_from_error(SignalError::invalid_session("other"), fallback),
            DecryptFailureReason::InternalError);
  EXPECT_EQ(failure_reason_from_error(SignalError::invalid_session("receiver chain is closed"),
                                      DecryptFailureReason::UntrustedIdentity),
            DecryptFailureReason::UntrustedIdentity);
  EXPECT_EQ(failure_reason_from_error(SignalError::bad_mac(MessageType::Whisper), fallback), DecryptFailureReason::BadMac);
  EXPECT_EQ(failure_reason_from_error(SignalError::invalid_protobuf(), fallback), DecryptFailureReason::InvalidCiphertext);
  EXPECT_EQ(failure_reason_from_error(SignalError::invalid_pre_key_id(), fallback), DecryptFailureReason::InvalidPreKey);
  EXPECT_EQ(failure_reason_from_error(SignalError::invalid_registration_id(
                                          ferrule::ferrobase::libsignal::protocol::with_jid(Jid::with_user("1")), 1),
                                      fallback),
            fallback);
  EXPECT_EQ(group_failure_reason(SignalError::signature_validation_failed()), DecryptFailureReason::InvalidMessage);
  EXPECT_EQ(group_failure_reason(SignalError::invalid_sender_key_session()), DecryptFailureReason::InternalError);
  EXPECT_EQ(group_failure_reason(SignalError::invalid_session("receiver chain is closed")),
            DecryptFailureReason::SessionError);
}

}  // namespace
}  // namespace ferrule::message::receive::decrypt::testing

namespace ferrule::message::receive::decrypt::testing {
namespace {

// The retry count of a message is kept under the LID form of its chat and
// sender, so a sender that moves from its phone number to its LID between
// two attempts cannot start the count afresh (and get past the limit).
TEST_F(SessionBatchTest, TheRetryCountFollowsTheSenderFromItsPhoneNumberToItsLid) {
  auto entry = std::make_shared<const ferrule::cache::LidPnEntry>(ferrule::cache::LidPnEntry{
      .lid = std::make_shared<const std::string>("900100"),
      .phone_number = std::make_shared<const std::string>("15550004444"),
      .created_at = 1,
      .learning_source = ferrule::cache::LearningSource::Usync,
  });
  run(caches_->lid_pn->by_lid().set("900100", entry));
  run(caches_->lid_pn->by_pn().set("15550004444", entry));
  const auto info_of = [](std::string_view chat, std::string_view sender) {
    auto info = std::make_shared<MessageInfo>();
    info->id = "K1";
    info->source.chat = Jid::parse(chat).value();
    info->source.sender = Jid::parse(sender).value();
    return InfoPtr(std::move(info));
  };
  const auto by_phone = run(resolved_retry_count_key(
      client_, info_of("15550004444@u.zaravuzu.net", "15550004444:3@u.zaravuzu.net")));
  const auto by_lid = run(resolved_retry_count_key(client_, info_of("900100@lid", "900100:3@lid")));
  EXPECT_EQ(by_phone, "900100@lid:K1:900100:3@lid");
  EXPECT_EQ(by_lid, by_phone);
  EXPECT_EQ(run(next_retry_count(client_, by_phone, RetryReason::BadMac)), std::optional<std::uint8_t>(1));
  EXPECT_EQ(run(next_retry_count(client_, by_lid, RetryReason::BadMac)), std::optional<std::uint8_t>(2));

  // A number without a known LID keeps its phone-number form.
  EXPECT_EQ(run(resolved_retry_count_key(
                client_, info_of("15550005555@u.zaravuzu.net", "15550005555:2@u.zaravuzu.net"))),
            "15550005555@u.zaravuzu.net:K1:15550005555:2@u.zaravuzu.net");
}

}  // namespace
}  // namespace ferrule::message::receive::decrypt::testing
