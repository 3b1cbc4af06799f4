// The envelope of a one-to-one send against fake peer accounts whose
// devices really decrypt what the client sends: the two plaintexts, the
// <participants> of both passes, <device-identity>, the reporting token, the
// edit attribute and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/direct/dm_envelope.h"
#include "ferrule/src/send/encrypt/tests/encrypt_fixture.h"

namespace ferrule::send::direct {
namespace {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::JidServer;
using EditKindT = ferrule::send::EditKind;

class DmEnvelopeTest : public ferrule::send::encrypt::test::EncryptFixture {
 protected:
  struct Received {
    Jid device;
    std::string type;
    Bytes ciphertext;
    std::vector<std::string> attrs;
  };

  static ferroschema::Message dm_text(const std::string& text) {
    ferroschema::Message message;
    message.set_conversation(text);
    return message;
  }

  SendResult<DmEnvelope> build(std::vector<Jid> devices, std::size_t recipients, const ferroschema::Message& message,
                               std::optional<EditKindT> edit = std::nullopt, Jid to = Jid()) {
    DmEnvelopeRequest request;
    request.to = to.user.view().empty() ? Jid::with_user("15550001111") : to;
    request.own_pn = own_pn_;
    request.own_lid = own_lid_;
    request.id = "3EB0AABBCCDDEEFF001122";
    request.devices = std::make_shared<const ResolvedDevices>(std::move(devices), recipients);
    request.edit = std::move(edit);
    request.account = account_;
    request.extra_nodes.push_back(Node(ferrule::ferrobase::binary::CompactText("extra")));
    return run(encrypt_dm(std::move(request), message, runtime_, resolver_, stores()));
  }

  static const std::vector<Node>& children_of(const Node& node) {
    static const std::vector<Node> kNone;
    const auto* children = node.children();
    return children ? *children : kNone;
  }

  static std::vector<Received> participants(const Node& stanza) {
    std::vector<Received> out;
    const auto& children = children_of(stanza);
    if (children.empty() || children.front().tag.view() != "participants") {
      ADD_FAILURE() << "the first child is <participants>";
      return out;
    }
    for (const auto& to : children_of(children.front())) {
      const Node& enc = children_of(to).front();
      Received r{*to.attrs[0].value.jid(), enc.attr_str("type")->str(), std::get<Bytes>(*enc.content), {}};
      for (const auto& attr : enc.attrs) r.attrs.push_back(std::string(attr.key.view()) + "=" + attr.value.to_string());
      out.push_back(std::move(r));
    }
    return out;
  }

  static std::vector<std::string> tags(const Node& stanza) {
    std::vector<std::string> out;
    for (const auto& child : children_of(stanza)) out.emplace_back(child.tag.view());
    return out;
  }

  ferroschema::Message peer_opens(const Received& r) {
    auto* peer = resolver_.peers.at(r.device.to_string());
    auto plain = peer->decrypt_from(own_pn_, r.type, r.ciphertext);
    EXPECT_TRUE(plain.has_value()) << (plain ? "" : plain.error().message());
    return decode(unpad(plain.value_or(Bytes{1})));
  }

  std::shared_ptr<const ferroschema::ADVSignedDeviceIdentity> account_ = [] {
    auto identity = std::make_shared<ferroschema::ADVSignedDeviceIdentity>();
    identity->set_details("details");
    identity->set_account_signature_key(std::string(32, 'k'));
    return identity;
  }();
};

TEST_F(DmEnvelopeTest, RecipientAndOwnDevicesDecryptTheirOwnPlaintext) {
  auto& alice = add_account("dm-alice", 15550001111, {0, 3});
  auto& own = add_account("dm-own", 15559990000, {2});
  const std::vector<Jid> devices{alice.device(0)->jid(), alice.device(3)->jid(), own.device(2)->jid()};

  auto envelope = build(devices, 2, dm_text("hello"));
  ASSERT_TRUE(envelope) << envelope.error().chain_text();
  const Node& stanza = envelope->stanza;
  EXPECT_EQ(stanza.tag.view(), "message");
  ASSERT_EQ(stanza.attrs[0].key.view(), "to");
  EXPECT_EQ(*stanza.attrs[0].value.jid(), Jid::with_user("15550001111"));
  EXPECT_EQ(stanza.attr_str("id")->str(), "3EB0AABBCCDDEEFF001122");
  EXPECT_EQ(stanza.attr_str("type")->str(), "text");
  EXPECT_FALSE(stanza.attr_str("edit").has_value());
  // First sends are pre-key messages: the signed identity goes along.
  EXPECT_EQ(tags(stanza), (std::vector<std::string>{"participants", "device-identity", "reporting", "extra"}));

  const auto received = participants(stanza);
  ASSERT_EQ(received.size(), 3U);
  EXPECT_EQ(received[2].device, own.device(2)->jid());
  ASSERT_TRUE(envelope->message_secret.has_value());
  const std::string secret(envelope->message_secret->begin(), envelope->message_secret->end());
  for (std::size_t i = 0; i < 2; ++i) {
    const auto opened = peer_opens(received[i]);
    EXPECT_EQ(opened.conversation(), "hello");
    EXPECT_EQ(opened.message_context_info().message_secret(), secret);
    EXPECT_FALSE(opened.has_device_sent_message());
  }
  const auto wrapped = peer_opens(received[2]);
  ASSERT_TRUE(wrapped.has_device_sent_message());
  EXPECT_EQ(wrapped.device_sent_message().destination_jid(), Jid::with_user("15550001111").to_string());
  EXPECT_EQ(wrapped.device_sent_message().message().conversation(), "hello");
  EXPECT_EQ(wrapped.message_context_info().message_secret(), secret);

  EXPECT_EQ(envelope->delivery.recipient_device_count, 2U);
  EXPECT_EQ(envelope->delivery.encrypted_count, 2U);
  EXPECT_TRUE(envelope->devices_without_ciphertext.empty());
  EXPECT_TRUE(envelope->phash.has_value());
}

TEST_F(DmEnvelopeTest, FailuresAndTheOwnAccount) {
  auto& alice = add_account("dm-alice2", 15550001111, {0, 1});
  auto& own = add_account("dm-own2", 15559990000, {4});

  // No recipient device, not the own account.
  const auto unresolved = build({}, 0, dm_text("x"));
  ASSERT_FALSE(unresolved);
  const auto* unresolved_error = unresolved.error().find<ferrule::request::RecipientDeviceError>();
  ASSERT_NE(unresolved_error, nullptr);
  EXPECT_TRUE(unresolved_error->is_unresolved());
  EXPECT_EQ(unresolved.error().message(), "no device resolved for the recipient");

  // To the own account, no other device: an empty <participants>.
  const auto self = build({}, 0, dm_text("x"), std::nullopt, own_pn_.to_bare());
  ASSERT_TRUE(self) << self.error().chain_text();
  EXPECT_TRUE(children_of(children_of(self->stanza).front()).empty());

  // Every recipient device withheld: nothing for the own devices either.
  resolver_.withheld = {alice.device(0)->jid().to_string(), alice.device(1)->jid().to_string()};
  const auto failed = build({alice.device(0)->jid(), alice.device(1)->jid(), own.device(4)->jid()}, 2, dm_text("x"));
  ASSERT_FALSE(failed);
  const auto* failed_error = failed.error().find<ferrule::request::RecipientDeviceError>();
  ASSERT_NE(failed_error, nullptr);
  EXPECT_EQ(failed_error->attempted(), 2U);
  EXPECT_EQ(failed.error().message(), "encryption failed for all 2 recipient device(s)");
  EXPECT_EQ(resolver_.fetches.size(), 1U) << "the own devices are not tried";

  // To the own account, its devices all withheld.
  resolver_.withheld.insert(own.device(4)->jid().to_string());
  const auto own_failed = build({own.device(4)->jid()}, 0, dm_text("x"), std::nullopt, own_pn_.to_bare());
  ASSERT_FALSE(own_failed);
  EXPECT_EQ(own_failed.error().message(), "encryption failed for all 1 own device(s)");

  // Recipient reached, own device not: listed, not fatal.
  resolver_.withheld = {own.device(4)->jid().to_string()};
  const auto partial = build({alice.device(0)->jid(), own.device(4)->jid()}, 1, dm_text("x"));
  ASSERT_TRUE(partial) << partial.error().chain_text();
  EXPECT_EQ(partial->devices_without_ciphertext, (std::vector<Jid>{own.device(4)->jid()}));
  EXPECT_EQ(participants(partial->stanza).size(), 1U);
}

TEST_F(DmEnvelopeTest, EditKindsDecideTheAttributeAndTheDecryptFailHint) {
  auto& alice = add_account("dm-alice3", 15550001111, {0});
  const std::vector<Jid> devices{alice.device(0)->jid()};
  struct Case {
    std::optional<EditKindT> edit;
    std::optional<std::string> attribute;
    bool hidden;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, false},
      {EditKindT(EditKindT::Kind::Empty), std::nullopt, false},
      {EditKindT(EditKindT::Kind::One), "1", true},
      {EditKindT(EditKindT::Kind::Seven), "7", false},
      {EditKindT::text("custom"), "custom", true},
  };
  for (const auto& c : cases) {
    const auto envelope = build(devices, 1, dm_text("edit"), c.edit);
    ASSERT_TRUE(envelope) << envelope.error().chain_text();
    const auto edit = envelope->stanza.attr_str("edit");
    EXPECT_EQ(edit ? std::optional<std::string>(edit->str()) : std::nullopt, c.attribute);
    const auto received = participants(envelope->stanza);
    ASSERT_EQ(received.size(), 1U);
    const bool hide = std::ranges::find(received[0].attrs, "decrypt-fail=hide") != received[0].attrs.end();
    EXPECT_EQ(hide, c.hidden) << (c.attribute ? *c.attribute : "none");
    EXPECT_EQ(peer_opens(received[0]).conversation(), "edit");
  }
}

TEST_F(DmEnvelopeTest, AReactionCarriesNoReportingTokenAndOwnContextInfoIsMerged) {
  auto& alice = add_account("dm-alice4", 15550001111, {0});
  auto& own = add_account("dm-own4", 15559990000, {1});
  const std::vector<Jid> devices{alice.device(0)->jid(), own.device(1)->jid()};

  ferroschema::Message reaction;
  reaction.mutable_reaction_message()->set_text("+1");
  const auto reacted = build(devices, 1, reaction);
  ASSERT_TRUE(reacted) << reacted.error().chain_text();
  EXPECT_FALSE(reacted->message_secret.has_value());
  const auto reaction_tags = tags(reacted->stanza);
  EXPECT_EQ(std::ranges::find(reaction_tags, "reporting"), reaction_tags.end());
  EXPECT_EQ(reacted->stanza.attr_str("type")->str(), "reaction");

  ferroschema::Message with_context = dm_text("ctx");
  with_context.mutable_message_context_info()->set_message_secret(std::string(32, 's'));
  const auto sent = build(devices, 1, with_context);
  ASSERT_TRUE(sent) << sent.error().chain_text();
  ASSERT_TRUE(sent->message_secret.has_value());
  EXPECT_EQ(std::string(sent->message_secret->begin(), sent->message_secret->end()), std::string(32, 's'));
  const auto received = participants(sent->stanza);
  ASSERT_EQ(received.size(), 2U);
  const auto mine = peer_opens(received[1]);
  EXPECT_EQ(mine.message_context_info().message_secret(), std::string(32, 's'));
  EXPECT_FALSE(mine.device_sent_message().message().has_message_context_info());
  EXPECT_EQ(peer_opens(received[0]).message_context_info().message_secret(), std::string(32, 's'));
}

}  // namespace
}  // namespace ferrule::send::direct
