// One decrypted plaintext to a message: errors, the raw observer, sender-key
// distributions, device-sent copies, revokes, resend suppression and the
// answer to own devices' key requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/message/receive/plaintext/plaintext_decode.h"
#include "ferrule/src/message/receive/plaintext/tests/plaintext_fixture.h"
#include "ferrule/src/send/participant_hash.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::receive::plaintext::test {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::message::commit_batch::CommitFlag;
namespace protocol = ferrule::ferrobase::libsignal::protocol;
using namespace ferrule::message::special::test;

constexpr const char* kPhGroup = "120363041234567890";

bool ph_any_line(const testkit::support::LogCapture& log, const std::string& text) {
  const auto lines = log.lines();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

std::string ph_skdm_bytes(std::uint32_t chain_id) {
  std::array<std::uint8_t, 32> chain_key{};
  chain_key.fill(0x21);
  ferrule::ferrobase::libsignal::core::PublicKey32 signing{};
  signing.fill(0x42);
  const auto skdm = protocol::SenderKeyDistributionMessage::create(3, chain_id, 7, chain_key, signing);
  return std::string(skdm.serialized().begin(), skdm.serialized().end());
}

std::shared_ptr<MessageInfo> ph_group_info(const Jid& sender, bool from_me, const std::string& id = "3EB0GG01") {
  auto info = oa_info(sender, from_me, id);
  info->source.chat = oa_jid(kPhGroup, JidServer::Group);
  info->source.is_group = true;
  return info;
}

class PlaintextHandlingTest : public PlaintextFixture {
 protected:
  /// The sender-key record stored for `sender` in the test group, if any.
  std::optional<protocol::SenderKeyRecord> stored_sender_key(const Jid& sender) {
    ferrule::client::signal_store::SignalStoreAdapter stores(persistence_, cache_);
    const auto name = ferrule::ferrobase::libsignal::store::SenderKeyName::from_address(
        oa_jid(kPhGroup, JidServer::Group), protocol::with_jid(sender.to_bare()));
    auto loaded = run(stores.load_sender_key(name));
    EXPECT_TRUE(loaded.has_value());
    return loaded ? std::move(*loaded) : std::nullopt;
  }
};

TEST_F(PlaintextHandlingTest, PaddingErrorsFailBeforeAnyEvent) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{0x0A, 0x02, 0x01, 0x02}, "invalid padding bytes"},
      {{0x0A, 0x00}, "invalid padding length: 0"},
      {{0x0A, 200}, "invalid padding length: 200"},
      {{}, "plaintext is empty, cannot unpad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    DecryptedChild child;
    child.plaintext = c.bytes;
    child.enc_type = "pkmsg";
    child.info = oa_info(peer_device(), false);
    const auto result = run(handle_decrypted_plaintext(client_, std::move(child)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
  }
  EXPECT_TRUE(raw_seen.empty());
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(PlaintextHandlingTest, UndecodablePlaintextIsObservedOnceThenFails) {
  DecryptedChild child;
  child.plaintext = {0x0F, 0x01};
  child.enc_type = "skmsg";
  child.info = oa_info(peer_device(), false);
  child.position = 4;
  child.session_type = "x";
  const auto result = run(handle_decrypted_plaintext(client_, std::move(child)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, PlaintextErrorKind::MalformedEncoding);
  ASSERT_EQ(raw_seen.size(), 1u);
  EXPECT_EQ(raw_seen[0].enc_type, "skmsg");
  EXPECT_EQ(raw_seen[0].position, 4u);
  EXPECT_EQ(raw_seen[0].session_type, std::optional<std::string>("x"));
  EXPECT_EQ(raw_seen[0].plaintext.to_vector(), (std::vector<std::uint8_t>{0x0F}));
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(PlaintextHandlingTest, DistributionOnlyIsStoredAndNotDispatched) {
  Message message;
  message.mutable_sender_key_distribution_message()->set_axolotl_sender_key_distribution_message(ph_skdm_bytes(77));
  message.mutable_message_context_info()->set_message_secret(std::string(32, 's'));
  const auto result = handle(message, ph_group_info(peer_device(2), false));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (PlaintextOutcome{.plaintext_dispatched = false, .skdm_only = true}));
  EXPECT_TRUE(dispatched.empty());
  auto record = stored_sender_key(peer_device(2));
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->state_for_chain_id(77), nullptr);
}

TEST_F(PlaintextHandlingTest, DistributionWithContentIsStoredAndDispatched) {
  Message message;
  message.mutable_sender_key_distribution_message()->set_axolotl_sender_key_distribution_message(ph_skdm_bytes(78));
  message.set_conversation("");
  const auto result = handle(message, ph_group_info(peer_device(2), false));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (PlaintextOutcome{.plaintext_dispatched = true, .skdm_only = false}));
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_FALSE(dispatched[0].want_barrier);
  auto record = stored_sender_key(peer_device(2));
  ASSERT_TRUE(record.has_value());
  EXPECT_NE(record->state_for_chain_id(78), nullptr);
}

TEST_F(PlaintextHandlingTest, FastRatchetDistributionAloneStoresNothing) {
  Message message;
  message.mutable_fast_ratchet_key_sender_key_distribution_message()->set_axolotl_sender_key_distribution_message(
      ph_skdm_bytes(79));
  const auto result = handle(message, ph_group_info(peer_device(2), false));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->skdm_only);
  EXPECT_FALSE(stored_sender_key(peer_device(2)).has_value());
}

TEST_F(PlaintextHandlingTest, BrokenDistributionIsWarnedAndTheMessageStillDispatched) {
  testkit::support::LogCapture log("ferrule::message::special");
  auto bytes = ph_skdm_bytes(80);
  bytes.resize(40);  // cut inside the chain key
  Message message;
  message.mutable_sender_key_distribution_message()->set_axolotl_sender_key_distribution_message(bytes);
  message.set_conversation("hello");
  const auto result = handle(message, ph_group_info(peer_device(2), false));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->plaintext_dispatched);
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_TRUE(ph_any_line(log, "warning [msg:3EB0GG01] Failed to process SenderKeyDistributionMessage from"));
}

TEST_F(PlaintextHandlingTest, DeviceSentCopyFromAnotherUserIsWarnedThenUnwrapped) {
  testkit::support::LogCapture log("ferrule::message::receive");
  Message outer;
  outer.mutable_device_sent_message()->mutable_message()->set_conversation("inner");
  outer.mutable_device_sent_message()->set_destination_jid("x@u.zaravuzu.net");
  const auto result = handle(outer, oa_info(peer_device(), false));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].message.conversation(), "inner");
  EXPECT_FALSE(dispatched[0].message.has_device_sent_message());
  EXPECT_TRUE(ph_any_line(log, "DeviceSentMessage present but sender"));
}

TEST_F(PlaintextHandlingTest, DeviceSentBroadcastChecksItsParticipantHash) {
  testkit::support::LogCapture log("ferrule::message::receive");
  std::vector<Jid> recipients{oa_jid("4915111111111", JidServer::Pn), oa_jid("4915122222222", JidServer::Pn)};
  auto info = oa_info(own_device(), true);
  info->source.chat = oa_jid("1700000000", JidServer::Broadcast);
  info->broadcast_recipients = recipients;
  const auto good_hash = ferrule::send::participant_hash(recipients);
  ASSERT_TRUE(good_hash.has_value());

  Message matching;
  matching.mutable_device_sent_message()->mutable_message()->set_conversation("to the list");
  matching.mutable_device_sent_message()->set_phash(*good_hash);
  ASSERT_TRUE(handle(matching, info).has_value());
  EXPECT_FALSE(ph_any_line(log, "bcl hash mismatch"));

  Message mismatching = matching;
  mismatching.mutable_device_sent_message()->set_phash("2:AAAAAAAA");
  ASSERT_TRUE(handle(mismatching, info).has_value());
  EXPECT_TRUE(ph_any_line(log, "bcl hash mismatch on device-sent broadcast (expected=2:AAAAAAAA)"));
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[1].message.conversation(), "to the list");
  EXPECT_FALSE(ph_any_line(log, "is not self"));
}

struct PhRevokeCase {
  const char* name;
  bool group;
  bool own_sender;
  bool key_from_me;
  std::optional<std::string> participant;
  std::string edit;
  std::string key_id;
  bool released;
};

TEST_F(PlaintextHandlingTest, RevokeReleasesTheAckWaiterOnlyForOwnGroupMessages) {
  const std::string own_lid = std::string(kOwnLidUser) + "@lid";
  const std::vector<PhRevokeCase> cases = {
      {"own revoke in a group", true, true, true, std::nullopt, "", "R1", true},
      {"own revoke in a direct chat", false, true, true, std::nullopt, "", "R2", false},
      {"admin revoke of an own message", true, false, false, own_lid, "8", "R3", true},
      {"admin revoke naming own digits on another server", true, false, false,
       std::string(kOwnLidUser) + "@u.zaravuzu.net", "8", "R4", false},
      {"revoke of a peer message", true, false, false, std::string(kPeerUser) + "@u.zaravuzu.net", "8", "R5", false},
      {"own revoke with an empty key id", true, true, true, std::nullopt, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string waiter_id = c.key_id.empty() ? "R-empty" : c.key_id;
    client_->register_send_waiter(waiter_id, [](ferrule::client::NodePtr) {});
    auto info = c.group ? ph_group_info(c.own_sender ? own_device() : peer_device(), c.own_sender)
                        : oa_info(c.own_sender ? own_device() : peer_device(), c.own_sender);
    if (c.edit == "8") info->edit.kind = ferrule::message::EditAttribute::Kind::AdminRevoke;
    Message message;
    auto* revoke = message.mutable_protocol_message();
    revoke->set_type(ferrule::ferroschema::ProtocolMessage::REVOKE);
    revoke->mutable_key()->set_remote_jid(info->source.chat.to_string());
    revoke->mutable_key()->set_from_me(c.key_from_me);
    revoke->mutable_key()->set_id(c.key_id);
    if (c.participant) revoke->mutable_key()->set_participant(*c.participant);
    ASSERT_TRUE(handle(message, info).has_value());
    bool still_waiting = false;
    {
      const std::lock_guard lock(client_->waiter_table()->mutex);
      still_waiting = client_->waiter_table()->waiters.contains(waiter_id);
    }
    EXPECT_EQ(!still_waiting, c.released);
    client_->remove_ack_waiter(waiter_id);
  }
}

class PlaintextResendTest : public PlaintextHandlingTest {
 protected:
  /// Records `message` as delivered under `info`'s key by `origin`.
  void deliver(const Message& message, const MessageInfo& info, std::uint8_t origin) {
    BatchState state;
    services->resend_memory().record(message_key_hash(info), content_digest(message), origin, false, state);
    if (state) {
      ASSERT_TRUE(state->settle(CommitFlag::kCommitted));
    }
  }
  static Message text(const std::string& body) {
    Message message;
    message.set_conversation(body);
    return message;
  }
};

TEST_F(PlaintextResendTest, DeliveredContentIsSuppressedAndOtherContentDispatched) {
  auto info = oa_info(peer_device(), false, "3EB0RS01");
  deliver(text("once"), *info, kOriginCommit);

  const auto again = handle(text("once"), info);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (PlaintextOutcome{.plaintext_dispatched = true, .skdm_only = false}));
  EXPECT_TRUE(dispatched.empty());
  EXPECT_EQ(replayed, std::vector<std::string>{"3EB0RS01"});
  EXPECT_EQ(services->suppressed_resends(), 1u);

  ASSERT_TRUE(handle(text("edited content"), info).has_value());
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(services->suppressed_resends(), 1u);
}

TEST_F(PlaintextResendTest, ASuccessfulReplayIsNotCountedAsSuppressed) {
  replay_result = true;
  auto info = oa_info(peer_device(), false, "3EB0RS02");
  deliver(text("once"), *info, kOriginCommit);
  ASSERT_TRUE(handle(text("once"), info).has_value());
  EXPECT_EQ(replayed.size(), 1u);
  EXPECT_EQ(services->suppressed_resends(), 0u);
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(PlaintextResendTest, StatusResendsSkipTheReplayAndAlwaysCount) {
  auto info = oa_info(peer_device(), false, "3EB0RS03");
  info->source.chat = oa_jid("status", JidServer::Broadcast);
  info->source.is_group = true;
  deliver(text("story"), *info, kOriginCommit);
  ASSERT_TRUE(handle(text("story"), info).has_value());
  EXPECT_TRUE(replayed.empty());
  EXPECT_EQ(services->suppressed_resends(), 1u);
}

TEST_F(PlaintextResendTest, PhoneResendSuppressesOnlyWhileTheInboundBufferIsOff) {
  auto info = oa_info(peer_device(), false, "3EB0RS04");
  deliver(text("resent by the phone"), *info, kOriginResend);
  ASSERT_TRUE(handle(text("resent by the phone"), info).has_value());
  EXPECT_TRUE(dispatched.empty());

  ASSERT_TRUE(client_->install_inbound_durability_hook(std::make_shared<PfNullHook>()));
  ASSERT_TRUE(handle(text("resent by the phone"), info).has_value());
  EXPECT_EQ(dispatched.size(), 1u);
}

TEST_F(PlaintextResendTest, AbandonedDeliveriesDoNotSuppress) {
  auto info = oa_info(peer_device(), false, "3EB0RS05");
  BatchState state;
  services->resend_memory().record(message_key_hash(*info), content_digest(text("lost")), kOriginCommit, false,
                                   state);
  ASSERT_TRUE(state->settle(CommitFlag::kAbandoned));
  ASSERT_TRUE(handle(text("lost"), info).has_value());
  EXPECT_EQ(dispatched.size(), 1u);
}

class PlaintextNoMemoryTest : public PlaintextResendTest {
 protected:
  void SetUp() override {
    resend_options.capacity = 0;
    PlaintextResendTest::SetUp();
  }
};

TEST_F(PlaintextNoMemoryTest, CapacityZeroNeverSuppresses) {
  auto info = oa_info(peer_device(), false, "3EB0RS06");
  deliver(text("twice"), *info, kOriginCommit);
  ASSERT_TRUE(handle(text("twice"), info).has_value());
  ASSERT_TRUE(handle(text("twice"), info).has_value());
  EXPECT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(services->suppressed_resends(), 0u);
}

Message ph_key_request(std::initializer_list<const char*> ids) {
  Message message;
  auto* protocol = message.mutable_protocol_message();
  protocol->set_type(ferrule::ferroschema::ProtocolMessage::APP_STATE_SYNC_KEY_REQUEST);
  for (const char* id : ids) protocol->mutable_app_state_sync_key_request()->add_key_ids()->set_key_id(id);
  return message;
}

TEST_F(PlaintextHandlingTest, OwnKeyRequestIsAnsweredByTheDispatchOutcome) {
  auto barrier = std::make_shared<CommitFlag>();
  struct Case {
    const char* name;
    DispatchOutcome outcome;
    bool answered;
    bool with_barrier;
  };
  const std::vector<Case> cases = {
      {"durable", DispatchOutcome::durable(), true, false},
      {"staged with its barrier", DispatchOutcome::staged(barrier), true, true},
      {"staged without a barrier", DispatchOutcome::staged(nullptr), false, false},
      {"not durable", DispatchOutcome::not_durable(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::support::LogCapture log("ferrule::message::receive");
    key_shares.clear();
    dispatched.clear();
    next_outcome = c.outcome;
    ASSERT_TRUE(handle(ph_key_request({"k1", "k2"}), oa_info(own_device(6), true)).has_value());
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_TRUE(dispatched[0].want_barrier);
    ASSERT_EQ(key_shares.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(key_shares[0].request.requester, own_device(6));
      EXPECT_EQ(key_shares[0].request.key_ids.size(), 2u);
      EXPECT_EQ(key_shares[0].barrier, c.with_barrier ? barrier : nullptr);
    } else {
      EXPECT_TRUE(ph_any_line(log, "Deferring app-state key-share recovery to the requester's retry"));
    }
  }
}

TEST_F(PlaintextHandlingTest, ForgedKeyRequestIsNeverAnswered) {
  for (const auto& sender : {peer_device(), oa_jid(kOwnPnUser, JidServer::Lid, 3), oa_jid(kOwnLidUser, JidServer::Pn, 3)}) {
    ASSERT_TRUE(handle(ph_key_request({"k1"}), oa_info(sender, true)).has_value());
  }
  EXPECT_TRUE(key_shares.empty());
  ASSERT_EQ(dispatched.size(), 3u);
  for (const auto& d : dispatched) EXPECT_FALSE(d.want_barrier);
}

TEST_F(PlaintextResendTest, SuppressedResendOfAKeyRequestStillStartsTheAnswer) {
  auto info = oa_info(own_device(6), true, "3EB0RS07");
  const auto request = ph_key_request({"k9"});
  deliver(request, *info, kOriginCommit);
  ASSERT_TRUE(handle(request, info).has_value());
  EXPECT_TRUE(dispatched.empty());
  ASSERT_EQ(key_shares.size(), 1u);
  EXPECT_EQ(key_shares[0].barrier, nullptr);
}

TEST_F(PlaintextHandlingTest, OwnKeyShareInsideAPlaintextIsStoredAndStillDispatched) {
  Message message;
  auto* key = message.mutable_protocol_message()->mutable_app_state_sync_key_share()->add_keys();
  key->mutable_key_id()->set_key_id("shared");
  key->mutable_key_data()->set_key_data(std::string(32, 'z'));
  key->mutable_key_data()->mutable_fingerprint()->set_raw_id(1);
  ASSERT_TRUE(handle(message, oa_info(own_device(), true)).has_value());
  EXPECT_EQ(dispatched.size(), 1u);
  auto stored = run(store_->get_app_state_sync_key(ferrule::message::special::KeyId{'s', 'h', 'a', 'r', 'e', 'd'}));
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->has_value());
}

}  // namespace
}  // namespace ferrule::message::receive::plaintext::test
