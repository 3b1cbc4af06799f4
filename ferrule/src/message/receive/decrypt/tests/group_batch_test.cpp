// The group pass with a fake peer's real sender key: decryption after the
// distribution was stored, two children of one stanza, replays, a missing
// sender key (known and unknown device), an unknown device that still
// delivers, and the skip after a failed pairwise child.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/src/message/receive/decrypt/group_batch.h"
#include "ferrule/src/message/receive/decrypt/process_enc_nodes.h"
#include "ferrule/src/message/receive/decrypt/tests/decrypt_fixture.h"

namespace ferrule::message::receive::decrypt::testing {
namespace {

using ::testing::ElementsAre;
using ferrule::ferrobase::libsignal::store::SenderKeyName;
using ferrule::retry::RetryReason;

Bytes gb_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

class GroupBatchTest : public DecryptFixture {
 protected:
  const Jid group_ = Jid::with_user_server("120363000000000001", JidServer::Group);

  /// Stores `device`'s distribution for the group as the plaintext handling
  /// would: under the group and the sender without its device.
  void store_distribution(testkit::localservice::PeerDevice& device) {
    const auto skdm = device.sender_key_distribution(group_);
    ASSERT_TRUE(skdm);
    auto message = protocol::SenderKeyDistributionMessage::from_bytes(*skdm);
    ASSERT_TRUE(message);
    const auto name = SenderKeyName::from_address(group_, protocol::with_jid(device.jid().to_bare()));
    auto loaded = run(adapter_->load_sender_key(name));
    ASSERT_TRUE(loaded);
    protocol::SenderKeyRecord record = loaded->value_or(protocol::SenderKeyRecord{});
    ASSERT_TRUE(protocol::process_distribution(record, *message));
    ASSERT_TRUE(run(adapter_->store_sender_key(name, std::move(record))));
  }

  ClassifiedMessage group_message(const Jid& sender, std::vector<EncNodeEntry> entries, std::string id) {
    ClassifiedMessage message;
    message.info = info_of(sender, group_, std::move(id));
    message.sender = sender;
    message.stanza = std::make_shared<const ferrule::ferrobase::binary::Node>();
    for (auto& e : entries) {
      (e.enc_type == EncType::Skmsg ? message.group_entries : message.session_entries).push_back(std::move(e));
    }
    return message;
  }

  EncNodeEntry group_sealed(testkit::localservice::PeerDevice& device, std::string_view text, std::uint64_t position) {
    // The device's sending chain exists from its first distribution on.
    EXPECT_TRUE(device.sender_key_distribution(group_));
    const auto sealed = device.group_encrypt(group_, gb_text(text));
    EXPECT_TRUE(sealed);
    return entry_of(EncType::Skmsg, *sealed, position);
  }
};

TEST_F(GroupBatchTest, GroupMessagesDecryptAfterTheDistributionInStanzaOrder) {
  auto peer = make_peer("gb-order");
  auto& d = *peer->device(0);
  store_distribution(d);
  const auto first = group_sealed(d, "one", 0);
  const auto second = group_sealed(d, "two", 1);
  process(group_message(d.jid(), {first, second}, "G1"));
  ASSERT_EQ(seen_.plaintexts.size(), 2u);
  EXPECT_EQ(std::string(seen_.plaintexts[0].plaintext.begin(), seen_.plaintexts[0].plaintext.end()), "one");
  EXPECT_EQ(std::string(seen_.plaintexts[1].plaintext.begin(), seen_.plaintexts[1].plaintext.end()), "two");
  EXPECT_EQ(seen_.plaintexts[1].enc_type, "skmsg");
  EXPECT_TRUE(recorder_->failures().empty());

  // The same ciphertext again: no event, no retry, the durability replay.
  process(group_message(d.jid(), {second}, "G1"));
  EXPECT_EQ(seen_.plaintexts.size(), 2u);
  EXPECT_EQ(seen_.replays, 1);
  EXPECT_TRUE(seen_.retries.empty());
  EXPECT_TRUE(recorder_->failures().empty());
}

TEST_F(GroupBatchTest, AMissingSenderKeyAsksForARetryAndAnUnknownDeviceForASync) {
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known);
    seen_ = Seen{};
    recorder_->events.clear();
    device_known_ = known;
    auto peer = make_peer(known ? "gb-missing-known" : "gb-missing-unknown", known ? 15550002222 : 15550003333);
    auto& d = *peer->device(0);
    process(group_message(d.jid(), {group_sealed(d, "lost", 0)}, known ? "K1" : "K2"));
    EXPECT_TRUE(seen_.plaintexts.empty());
    EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::NoSenderKey));
    ASSERT_EQ(seen_.retries.size(), 1u);
    EXPECT_EQ(seen_.retries[0].reason, known ? RetryReason::NoSession : RetryReason::UnknownCompanionNoPrekey);
    EXPECT_EQ(seen_.device_syncs.size(), known ? 0u : 1u);
    EXPECT_TRUE(seen_.nacks.empty());
  }
}

TEST_F(GroupBatchTest, AnUnknownDeviceStillDeliversWhileItsDevicesAreSynced) {
  auto peer = make_peer("gb-unknown");
  auto& d = *peer->device(0);
  store_distribution(d);
  device_known_ = false;
  process(group_message(d.jid(), {group_sealed(d, "hi", 0)}, "U"));
  EXPECT_EQ(seen_.plaintexts.size(), 1u);
  EXPECT_THAT(seen_.device_syncs, ElementsAre(d.jid().to_bare()));
}

TEST_F(GroupBatchTest, AChainTheRecordDoesNotKnowIsAMissingSenderKey) {
  auto peer = make_peer("gb-chain");
  auto other = make_peer("gb-chain-other", 15550004444);
  auto& d = *peer->device(0);
  store_distribution(d);
  // Sealed by another sender's chain but arriving as this sender's.
  store_distribution(*other->device(0));
  process(group_message(d.jid(), {group_sealed(*other->device(0), "x", 0)}, "C"));
  EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::NoSenderKey));
  ASSERT_EQ(seen_.retries.size(), 1u);
  EXPECT_EQ(seen_.retries[0].reason, RetryReason::NoSession);
}

TEST_F(GroupBatchTest, AFailedPairwiseChildSkipsTheGroupChildren) {
  auto peer = make_peer("gb-skip");
  auto& d = *peer->device(0);
  store_distribution(d);
  process(group_message(d.jid(), {entry_of(EncType::Pkmsg, Bytes{1, 2, 3}, 0), group_sealed(d, "never", 1)}, "S"));
  EXPECT_TRUE(seen_.plaintexts.empty());
  EXPECT_THAT(recorder_->failures(),
              ElementsAre(DecryptFailureReason::InvalidCiphertext, DecryptFailureReason::NotAttempted));
  EXPECT_EQ(recorder_->undecryptable(), 1u);
  EXPECT_EQ(seen_.nacks, std::vector<std::int32_t>{487});
}

}  // namespace
}  // namespace ferrule::message::receive::decrypt::testing
