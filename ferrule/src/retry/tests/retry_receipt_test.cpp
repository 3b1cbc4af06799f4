// retry_receipt_test.cpp - retry receipts as written to the connection:
// their shape, when they carry keys and which pre-key they use.
#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/prekeys/tests/prekeys_fixture.h"
#include "ferrule/src/retry/retry_receipt.h"

namespace ferrule::retry {
namespace {

using ferrule::ferrobase::binary::Bytes;
using ferrule::prekeys::test::PrekeysFixture;
namespace device = ferrule::ferrobase::store::device;

Jid retry_jid(const std::string& text) { return *Jid::parse(text); }

const Node* retry_child(const Node& node, std::string_view tag) {
  if (node.children() == nullptr) return nullptr;
  for (const auto& child : *node.children()) {
    if (child.tag.view() == tag) return &child;
  }
  return nullptr;
}

std::vector<std::string> retry_tags(const Node& node) {
  std::vector<std::string> out;
  if (node.children() != nullptr) {
    for (const auto& child : *node.children()) out.emplace_back(child.tag.view());
  }
  return out;
}

std::vector<std::string> retry_attr_keys(const Node& node) {
  std::vector<std::string> out;
  for (const auto& attr : node.attrs.items()) out.emplace_back(attr.key.view());
  return out;
}

const Bytes& retry_bytes(const Node* node) { return std::get<Bytes>(*node->content); }

class RetryReceiptTest : public PrekeysFixture {
 protected:
  void SetUp() override {
    PrekeysFixture::SetUp();
    auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
    identity->set_details("details");
    identity->set_account_signature_key(std::string(32, 'k'));
    wait(persistence_->modify_device(device::SetAccount{.account = identity}));
    wait(persistence_->modify_device(device::SetPn{.jid = retry_jid("15559990000:1@u.zaravuzu.net")}));
    set_window(40, 45);
    publics_ = store_keys(40, 45);
    message_.id = "MSG1";
    message_.chat = retry_jid("15550001111@u.zaravuzu.net");
    message_.sender = retry_jid("15550001111@u.zaravuzu.net");
    message_.timestamp = 1'700'000'000;
  }

  std::expected<RetryOutcome, GeneralError> send(std::uint8_t count, RetryReason reason = RetryReason::UnknownError,
                                                 RetryOptions options = {}) {
    return wait(send_retry_receipt(client_, message_, count, reason, options, settings()));
  }
  [[nodiscard]] std::vector<Node> receipts() const { return written("receipt", "retry"); }

  void enable_meta() {
    auto writing = ab_props_->lock_for_write();
    auto writer = wait(std::move(writing));
    writer.set(30084, "true");
    writer.set(31113, "true");
  }

  RetryMessage message_;
  std::vector<std::array<std::uint8_t, 32>> publics_;
};

TEST_F(RetryReceiptTest, AFirstReceiptCarriesNoKeys) {
  const auto sent = send(1);
  ASSERT_TRUE(sent) << sent.error().chain_text();
  EXPECT_TRUE(sent->sent);
  EXPECT_FALSE(sent->keys_included);
  const auto all = receipts();
  ASSERT_EQ(all.size(), 1u);
  const auto& receipt = all[0];
  EXPECT_EQ(retry_attr_keys(receipt), (std::vector<std::string>{"to", "id", "type"}));
  EXPECT_EQ(receipt.attr_str("to")->str(), "15550001111@u.zaravuzu.net");
  EXPECT_EQ(receipt.attr_str("type")->str(), "retry");
  EXPECT_EQ(retry_tags(receipt), (std::vector<std::string>{"retry", "registration"}));
  const auto* retry = retry_child(receipt, "retry");
  EXPECT_EQ(retry_attr_keys(*retry), (std::vector<std::string>{"v", "id", "t", "count"}));
  EXPECT_EQ(retry->attr_str("t")->str(), "1700000000");
  const auto reg = device_record()->registration_id;
  EXPECT_EQ(retry_bytes(retry_child(receipt, "registration")),
            (Bytes{static_cast<std::uint8_t>(reg >> 24), static_cast<std::uint8_t>(reg >> 16),
                   static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg)}));
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 40u) << "no pre-key taken";
}

TEST_F(RetryReceiptTest, ASecondReceiptCarriesTheWindowHeadKey) {
  const auto sent = send(2, RetryReason::BadMac);
  ASSERT_TRUE(sent) << sent.error().chain_text();
  EXPECT_TRUE(sent->keys_included);
  const auto receipt = receipts().at(0);
  EXPECT_EQ(retry_tags(receipt), (std::vector<std::string>{"retry", "registration", "keys"}));
  EXPECT_EQ(retry_child(receipt, "retry")->attr_str("error")->str(), "7");
  const auto* keys = retry_child(receipt, "keys");
  EXPECT_EQ(retry_tags(*keys), (std::vector<std::string>{"type", "identity", "key", "skey", "device-identity"}));
  EXPECT_EQ(retry_bytes(retry_child(*keys, "type")), Bytes{5});
  const auto& own = device_record()->identity_key.public_key;
  EXPECT_EQ(retry_bytes(retry_child(*keys, "identity")), Bytes(own.begin(), own.end()));
  const auto* key = retry_child(*keys, "key");
  EXPECT_EQ(retry_bytes(retry_child(*key, "id")), (Bytes{0, 0, 40}));
  EXPECT_EQ(retry_bytes(retry_child(*key, "value")), Bytes(publics_[0].begin(), publics_[0].end()));
  std::string identity;
  ASSERT_TRUE(device_record()->account->SerializeToString(&identity));
  EXPECT_EQ(retry_bytes(retry_child(*keys, "device-identity")), Bytes(identity.begin(), identity.end()));
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 41u) << "the key left the window";
}

TEST_F(RetryReceiptTest, AHostedDeviceGetsKeysAtOnce) {
  message_.sender = retry_jid("15550001111:99@u.zaravuzu.net");
  message_.chat = message_.sender.with_device(0);
  const auto sent = send(1);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->keys_included);
}

TEST_F(RetryReceiptTest, AGroupReceiptGoesToTheGroupWithTheParticipant) {
  message_.is_group = true;
  message_.chat = retry_jid("120363000000000001@g.zaravuzu.net");
  message_.sender = retry_jid("15550001111:2@u.zaravuzu.net");
  ASSERT_TRUE(send(1));
  const auto receipt = receipts().at(0);
  EXPECT_EQ(retry_attr_keys(receipt), (std::vector<std::string>{"to", "id", "type", "participant"}));
  EXPECT_EQ(receipt.attr_str("to")->str(), "120363000000000001@g.zaravuzu.net");
  EXPECT_EQ(receipt.attr_str("participant")->str(), "15550001111:2@u.zaravuzu.net");
}

TEST_F(RetryReceiptTest, OwnDevicesGetPeerOrRecipient) {
  message_.sender = retry_jid("15559990000:3@u.zaravuzu.net");
  ASSERT_TRUE(send(1));
  EXPECT_EQ(receipts().at(0).attr_str("category")->str(), "peer");
  message_.has_recipient_record = true;
  message_.recipient = retry_jid("15552223333@u.zaravuzu.net");
  ASSERT_TRUE(send(1));
  EXPECT_EQ(receipts().at(1).attr_str("recipient")->str(), "15552223333@u.zaravuzu.net");
  message_.recipient.reset();
  ASSERT_TRUE(send(1));
  EXPECT_EQ(receipts().at(2).attr_str("recipient")->str(), message_.chat.to_string());
}

TEST_F(RetryReceiptTest, ABotOutsideABotChatIsSkipped) {
  message_.sender = retry_jid("13135550001@u.zaravuzu.net");
  const auto skipped = send(1);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->sent);
  EXPECT_TRUE(receipts().empty());
  message_.chat = message_.sender;
  const auto sent = send(1);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->sent);
}

TEST_F(RetryReceiptTest, KeysWithoutASignedIdentityFailAndTakeNothing) {
  wait(persistence_->modify_device(device::SetAccount{.account = nullptr}));
  const auto failed = send(2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Missing device account info for retry receipt");
  EXPECT_TRUE(receipts().empty());
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 40u);
  EXPECT_TRUE(send(1)) << "without keys the receipt needs no identity";
}

TEST_F(RetryReceiptTest, MetaFollowsBothPropertiesUnlessSkipped) {
  ASSERT_TRUE(send(1));
  enable_meta();
  ASSERT_TRUE(send(1));
  ASSERT_TRUE(send(1, RetryReason::UnknownError, {.skip_meta = true}));
  const auto all = receipts();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(retry_child(all[0], "meta"), nullptr);
  const auto* meta = retry_child(all[1], "meta");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->attr_str("mode")->str(), "4");
  EXPECT_EQ(retry_child(all[2], "meta"), nullptr);
}

TEST_F(RetryReceiptTest, TheReasonIsNamedInTheLog) {
  ferrule::client::test::DebugLogCapture log("ferrule::retry");
  ASSERT_TRUE(send(1, RetryReason::BadMac));
  EXPECT_TRUE(std::ranges::any_of(log.lines(), [](const std::string& line) { return line.find("(reason: BadMac)") != std::string::npos; }));
}

}  // namespace
}  // namespace ferrule::retry
