// The peers reading the client's messages: pairwise and sender-key
// messages decrypt with the peers' engine state, refusals land in the
// journal, receipts and echo replies go back, and peers write to groups.
#include "testkit/localservice/peer_rules.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/peer_messages.h"
#include "testkit/localservice/usync_answers.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;

Jid group_jid() {
  Jid jid;
  jid.user = ferrule::ferrobase::binary::CompactText("120363000000000042");
  jid.server = JidServer::Group;
  return jid;
}

std::vector<const Node*> encs_of(const Node& node) {
  std::vector<const Node*> out;
  if (node.children() == nullptr) return out;
  for (const auto& c : *node.children()) {
    if (c.tag.view() == "enc") out.push_back(&c);
  }
  return out;
}

Bytes bytes_in(const Node& node) {
  return std::get<Bytes>(*node.content);
}

Node to_entry(const Jid& device, PeerCiphertext ciphertext) {
  return NodeBuilder("to").attr_jid("jid", device).children({enc_node(std::move(ciphertext))}).build();
}

class PeerMailroomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = &directory_->add(PeerAccount::create(keys_, 15550001111, {.devices = {0, 4}}));
    bob_ = &directory_->add(PeerAccount::create(keys_, 15550002222, {.devices = {0}}));
    directory_->add_group(group_jid(), {alice_->user(), bob_->user(), client_->user()});
    login_.phone_number = 15551230001;
    login_.device = 3;
  }

  /// Runs the mailroom on a message stanza sent by the client.
  std::vector<Node> deliver(const Node& stanza) {
    const ReplyContext context{&stanza, &login_, 1};
    return mailroom_->on_client_message(stanza, context);
  }

  /// A message to `to` with one pairwise entry per (device, text).
  Node message_to(const Jid& to, std::string id, std::vector<std::pair<PeerDevice*, std::string>> texts) {
    std::vector<Node> entries;
    for (auto& [device, text] : texts) {
      if (!client_device_.has_session_with(device->jid())) {
        EXPECT_TRUE(client_device_.start_session(device->jid(), device->take_bundle(true)));
      }
      auto ciphertext = client_device_.encrypt_for(device->jid(), padded_text_message(text));
      EXPECT_TRUE(ciphertext);
      entries.push_back(to_entry(device->jid(), std::move(*ciphertext)));
    }
    return NodeBuilder("message")
        .attr_jid("to", to)
        .attr("id", id)
        .attr("type", "text")
        .children({NodeBuilder("participants").children(std::move(entries)).build()})
        .build();
  }

  std::vector<std::string> journal_lines(EntryKind kind) const {
    std::vector<std::string> out;
    for (const auto& entry : journal_.entries()) {
      if (entry.kind == kind) out.push_back(entry.detail);
    }
    return out;
  }

  const KeySource keys_ = KeySource::from_seed("peer-mailroom-test");
  Journal journal_;
  std::shared_ptr<PeerDirectory> directory_ = std::make_shared<PeerDirectory>();
  std::shared_ptr<PeerMailroom> mailroom_ = std::make_shared<PeerMailroom>(directory_, journal_);
  PeerAccount* alice_ = nullptr;
  PeerAccount* bob_ = nullptr;
  /// The client under test (15551230001:3), played by a second engine instance.
  std::unique_ptr<PeerAccount> client_ =
      PeerAccount::create(KeySource::from_seed("client"), 15551230001, {.devices = {3}});
  PeerDevice& client_device_ = *client_->device(3);
  ClientLogin login_;
};

TEST_F(PeerMailroomTest, EveryPeerDeviceReadsItsCopyAndAReceiptAndTheAckGoBack) {
  const auto answer = deliver(message_to(alice_->user(), "M1", {{alice_->device(0), "hi primary"},
                                                                 {alice_->device(4), "hi companion"}}));
  EXPECT_EQ(journal_lines(EntryKind::PeerRefused), std::vector<std::string>{});
  const std::vector<std::string> read = {
      "15550001111@u.zaravuzu.net read pkmsg from 15551230001:3@u.zaravuzu.net: hi primary",
      "15550001111:4@u.zaravuzu.net read pkmsg from 15551230001:3@u.zaravuzu.net: hi companion"};
  EXPECT_EQ(journal_lines(EntryKind::PeerRead), read);
  ASSERT_EQ(answer.size(), 3u);
  EXPECT_EQ(answer[0].tag.view(), "ack");
  EXPECT_EQ(attr_of(answer[0], "class"), "message");
  EXPECT_EQ(attr_of(answer[0], "id"), "M1");
  EXPECT_EQ(attr_of(answer[0], "from"), "15550001111@u.zaravuzu.net");
  EXPECT_EQ(answer[1].tag.view(), "receipt");
  EXPECT_EQ(attr_of(answer[1], "id"), "M1");
  EXPECT_EQ(attr_of(answer[1], "from"), "15550001111@u.zaravuzu.net");
  EXPECT_EQ(attr_of(answer[2], "from"), "15550001111:4@u.zaravuzu.net");
}

TEST_F(PeerMailroomTest, UndecryptableMessageIsRefusedInTheJournalWithoutAReceipt) {
  auto stanza = message_to(bob_->user(), "M2", {{bob_->device(0), "secret"}});
  // Flip one byte of the ciphertext inside <participants><to><enc>.
  auto& enc = std::get<std::vector<Node>>(
      *std::get<std::vector<Node>>(*std::get<std::vector<Node>>(*stanza.content)[0].content)[0].content)[0];
  std::get<Bytes>(*enc.content)[20] ^= 0x10;
  const auto answer = deliver(stanza);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].tag.view(), "ack");
  const auto refused = journal_lines(EntryKind::PeerRefused);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].substr(0, 50), "15550002222@u.zaravuzu.net refused message M2: dec");
  EXPECT_TRUE(journal_lines(EntryKind::PeerRead).empty());
}

TEST_F(PeerMailroomTest, MessageWithoutEncOrWithoutLoginIsRefused) {
  const auto bare = NodeBuilder("message").attr_jid("to", bob_->user()).attr("id", "M3").build();
  EXPECT_EQ(deliver(bare).size(), 1u);
  const ReplyContext no_login{&bare, nullptr, 1};
  EXPECT_EQ(mailroom_->on_client_message(bare, no_login).size(), 1u);
  const std::vector<std::string> refused = {
      "message M3 to 15550002222@u.zaravuzu.net carries no <enc> for a peer",
      "message M3: the connection has no logged-in device to read it from"};
  EXPECT_EQ(journal_lines(EntryKind::PeerRefused), refused);
}

TEST_F(PeerMailroomTest, EchoRepliesReachTheSendingDeviceAsAWhisperMessage) {
  mailroom_->on_text(echo_replies(mailroom_, "echo: "));
  const auto answer = deliver(message_to(bob_->user(), "M4", {{bob_->device(0), "marco"}}));
  ASSERT_EQ(answer.size(), 3u);
  const auto& reply = answer[2];
  EXPECT_EQ(reply.tag.view(), "message");
  EXPECT_EQ(attr_of(reply, "from"), "15550002222@u.zaravuzu.net");
  EXPECT_EQ(attr_of(reply, "id"), "PEERM4");
  const auto encs = encs_of(reply);
  ASSERT_EQ(encs.size(), 1u);
  EXPECT_EQ(attr_of(*encs[0], "type"), "msg");
  const auto padded = client_device_.decrypt_from(bob_->device(0)->jid(), "msg", bytes_in(*encs[0]));
  ASSERT_TRUE(padded) << padded.error().message();
  EXPECT_EQ(read_plaintext(*padded)->text, "echo: marco");
}

TEST_F(PeerMailroomTest, GroupMessageWithDistributionIsReadByEveryPeerMember) {
  const auto group = group_jid();
  const auto distribution = client_device_.sender_key_distribution(group);
  ASSERT_TRUE(distribution);
  std::vector<Node> entries;
  for (auto* account : {alice_, bob_}) {
    for (const auto& device : account->devices()) {
      ASSERT_TRUE(client_device_.start_session(device->jid(), device->take_bundle(true)));
      auto carried = client_device_.encrypt_for(device->jid(), padded_distribution_message(group, *distribution));
      ASSERT_TRUE(carried);
      entries.push_back(to_entry(device->jid(), std::move(*carried)));
    }
  }
  auto skmsg = client_device_.group_encrypt(group, padded_text_message("hello group"));
  ASSERT_TRUE(skmsg);
  const auto stanza = NodeBuilder("message")
                          .attr_jid("to", group)
                          .attr("id", "G1")
                          .attr("type", "text")
                          .children({NodeBuilder("participants").children(std::move(entries)).build(),
                                     enc_node(PeerCiphertext{"skmsg", std::move(*skmsg)})})
                          .build();
  const auto answer = deliver(stanza);
  EXPECT_TRUE(journal_lines(EntryKind::PeerRefused).empty()) << journal_.to_text();
  const auto read = journal_lines(EntryKind::PeerRead);
  ASSERT_EQ(read.size(), 6u);
  EXPECT_EQ(read[5], "15550002222@u.zaravuzu.net read skmsg from 15551230001:3@u.zaravuzu.net: hello group");
  ASSERT_EQ(answer.size(), 4u);
  EXPECT_EQ(attr_of(answer[1], "from"), group.to_string());
  EXPECT_EQ(attr_of(answer[1], "participant"), "15550001111@u.zaravuzu.net");

  // A second skmsg without distribution still reads; one from a sender
  // whose key no peer holds is refused by each peer device.
  auto next = client_device_.group_encrypt(group, padded_text_message("again"));
  ASSERT_TRUE(next);
  deliver(NodeBuilder("message")
              .attr_jid("to", group)
              .attr("id", "G2")
              .children({enc_node(PeerCiphertext{"skmsg", std::move(*next)})})
              .build());
  EXPECT_EQ(journal_lines(EntryKind::PeerRead).size(), 9u);
  login_.device = 5;
  auto stranger = client_device_.group_encrypt(group, padded_text_message("who?"));
  ASSERT_TRUE(stranger);
  deliver(NodeBuilder("message")
              .attr_jid("to", group)
              .attr("id", "G3")
              .children({enc_node(PeerCiphertext{"skmsg", std::move(*stranger)})})
              .build());
  EXPECT_EQ(journal_lines(EntryKind::PeerRefused).size(), 3u);
}

TEST_F(PeerMailroomTest, PeersWriteToTheClientPairwiseAndInGroups) {
  auto& peer = *alice_->device(4);
  ASSERT_TRUE(peer.start_session(client_device_.jid(), client_device_.take_bundle(true)));
  const auto direct = mailroom_->text_from(peer, client_device_.jid(), "hello client", "P1");
  ASSERT_TRUE(direct);
  EXPECT_EQ(attr_of(*direct, "from"), "15550001111:4@u.zaravuzu.net");
  const auto direct_enc = encs_of(*direct);
  ASSERT_EQ(direct_enc.size(), 1u);
  EXPECT_EQ(attr_of(*direct_enc[0], "type"), "pkmsg");
  auto padded = client_device_.decrypt_from(peer.jid(), "pkmsg", bytes_in(*direct_enc[0]));
  ASSERT_TRUE(padded);
  EXPECT_EQ(read_plaintext(*padded)->text, "hello client");

  const auto group = group_jid();
  for (const std::string text : {"first in group", "second in group"}) {
    const auto stanza = mailroom_->group_text_from(peer, group, client_device_.jid(), text, "P-" + text);
    ASSERT_TRUE(stanza) << stanza.error().message();
    EXPECT_EQ(attr_of(*stanza, "from"), group.to_string());
    EXPECT_EQ(attr_of(*stanza, "participant"), peer.jid().to_string());
    const auto encs = encs_of(*stanza);
    const bool first = text == "first in group";
    ASSERT_EQ(encs.size(), first ? 2u : 1u);
    if (first) {
      const auto carried = client_device_.decrypt_from(peer.jid(), *attr_of(*encs[0], "type"), bytes_in(*encs[0]));
      ASSERT_TRUE(carried);
      const auto read = read_plaintext(*carried);
      ASSERT_TRUE(read && read->distribution_group);
      EXPECT_EQ(*read->distribution_group, group.to_string());
      ASSERT_TRUE(client_device_.process_distribution(group, peer.jid(), read->distribution));
    }
    EXPECT_EQ(attr_of(*encs.back(), "type"), "skmsg");
    const auto plain = client_device_.group_decrypt(group, peer.jid(), bytes_in(*encs.back()));
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(read_plaintext(*plain)->text, text);
  }
}

}  // namespace
}  // namespace testkit::localservice
