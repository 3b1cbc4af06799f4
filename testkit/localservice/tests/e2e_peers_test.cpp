// End-to-end with peers: the client (the project's wire layer, with a
// second engine instance for its Signal state) asks for a peer's devices
// and pre-keys over the connection, writes to the peer, and reads the
// peer's receipt and echo; a message the peer cannot read is refused in
// the journal.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/peer_messages.h"
#include "testkit/localservice/peer_rules.h"
#include "testkit/localservice/tests/support/peer_reading.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"
#include "testkit/localservice/usync_answers.h"

namespace testkit::localservice::e2e {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using namespace testkit::localservice::e2e::reading;

class E2ePeersTest : public ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-peers"});
    alice_ = &directory_->add(PeerAccount::create(KeySource::from_seed("e2e-peers"), 15550001111, {.devices = {0, 2}}));
    mailroom_ = std::make_shared<PeerMailroom>(directory_, service_->journal());
    install_peer_rules(*service_, mailroom_);
    mailroom_->on_text(echo_replies(mailroom_, "echo: "));
    auto client = run(WireClient::connect(service_->chat_url(), std::nullopt));
    ASSERT_TRUE(client) << client.error();
    client_ = std::move(*client);
    const auto done = run(client_->handshake_xx(client_keys_, login_payload(), anchor(), &clock_));
    ASSERT_TRUE(done) << done.error();
    wait_for_handshakes(1);
  }

  void TearDown() override {
    if (client_) run(client_->disconnect());
    client_.reset();
    ServiceFixture::TearDown();
  }

  Node send_and_receive(Node stanza) {
    const auto sent = run(client_->send_node(std::move(stanza)));
    EXPECT_TRUE(sent) << sent.error();
    return receive();
  }

  Node receive() {
    auto node = run(client_->receive_node());
    EXPECT_TRUE(node) << node.error();
    return node ? std::move(*node) : Node{};
  }

  /// The message to the peer's devices, encrypted by the client's engine.
  Node message_to_alice(std::string id, const std::string& text) {
    std::vector<Node> entries;
    for (const auto& device : alice_->devices()) {
      auto ciphertext = client_device_.encrypt_for(device->jid(), padded_text_message(text));
      EXPECT_TRUE(ciphertext);
      entries.push_back(NodeBuilder("to").attr_jid("jid", device->jid()).children({enc_node(std::move(*ciphertext))}).build());
    }
    return NodeBuilder("message")
        .attr_jid("to", alice_->user())
        .attr("id", id)
        .attr("type", "text")
        .children({NodeBuilder("participants").children(std::move(entries)).build()})
        .build();
  }

  std::shared_ptr<PeerDirectory> directory_ = std::make_shared<PeerDirectory>();
  std::shared_ptr<PeerMailroom> mailroom_;
  PeerAccount* alice_ = nullptr;
  /// The client's Signal state: the login payload's device 15551230001:3.
  std::unique_ptr<PeerAccount> client_account_ =
      PeerAccount::create(KeySource::from_seed("e2e-client"), 15551230001, {.devices = {3}});
  PeerDevice& client_device_ = *client_account_->device(3);
  std::unique_ptr<WireClient> client_;
};

TEST_F(E2ePeersTest, DeviceListPreKeysMessageReceiptAndEchoOverTheConnection) {
  const auto usync = NodeBuilder("usync")
                         .attr("sid", "s1")
                         .attr("mode", "query")
                         .attr("context", "message")
                         .children({NodeBuilder("query").children({NodeBuilder("devices").attr("version", "2").build()}).build(),
                                    NodeBuilder("list").children({NodeBuilder("user").attr_jid("jid", alice_->user()).build()}).build()})
                         .build();
  const auto devices = send_and_receive(
      NodeBuilder("iq").attr("id", "u1").attr("xmlns", "usync").attr("type", "get").children({usync}).build());
  EXPECT_EQ(attr_of(devices, "id"), "u1");
  const auto* list = child(child(child(child(child(&devices, "usync"), "list"), "user"), "devices"), "device-list");
  ASSERT_EQ(all(list, "device").size(), 2u);
  std::vector<Jid> device_jids;
  for (const auto* device : all(list, "device")) {
    device_jids.push_back(alice_->user().with_device(static_cast<std::uint16_t>(std::stoi(*attr_of(*device, "id")))));
  }

  std::vector<Node> users;
  for (const auto& jid : device_jids) users.push_back(NodeBuilder("user").attr_jid("jid", jid).build());
  const auto keys = send_and_receive(NodeBuilder("iq")
                                         .attr("id", "k1")
                                         .attr("xmlns", "encrypt")
                                         .attr("type", "get")
                                         .children({NodeBuilder("key").children(std::move(users)).build()})
                                         .build());
  for (const auto* user : all(child(&keys, "list"), "user")) {
    const auto jid = jid_attr(*user, "jid");
    ASSERT_TRUE(jid);
    ASSERT_TRUE(client_device_.start_session(*jid, bundle_of(*user)));
  }

  const auto ack = send_and_receive(message_to_alice("M1", "marco"));
  EXPECT_EQ(ack.tag.view(), "ack");
  EXPECT_EQ(attr_of(ack, "id"), "M1");
  // Per peer device: its receipt, then its echo.
  for (const auto& device : alice_->devices()) {
    const auto receipt = receive();
    EXPECT_EQ(receipt.tag.view(), "receipt");
    EXPECT_EQ(attr_of(receipt, "from"), device->jid().to_string());
    const auto echo = receive();
    EXPECT_EQ(attr_of(echo, "from"), device->jid().to_string());
    const auto* enc = child(&echo, "enc");
    ASSERT_NE(enc, nullptr);
    const auto padded = client_device_.decrypt_from(device->jid(), *attr_of(*enc, "type"), content(enc));
    ASSERT_TRUE(padded) << padded.error().message();
    EXPECT_EQ(read_plaintext(*padded)->text, "echo: marco");
  }
  const auto read = run(service_->journal().wait_for_kind(EntryKind::PeerRead));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->detail, "15550001111@u.zaravuzu.net read pkmsg from 15551230001:3@u.zaravuzu.net: marco");
}

TEST_F(E2ePeersTest, MessageThePeerCannotReadIsRefusedInTheJournal) {
  // No session was started from the peer's keys: the client writes with
  // keys of its own invention, which no peer device holds.
  auto stranger = PeerAccount::create(KeySource::from_seed("stranger"), 15550009999, {.devices = {0}});
  ASSERT_TRUE(client_device_.start_session(alice_->device(0)->jid(), stranger->device(0)->take_bundle(true)));
  auto ciphertext = client_device_.encrypt_for(alice_->device(0)->jid(), padded_text_message("lost"));
  ASSERT_TRUE(ciphertext);
  const auto ack = send_and_receive(
      NodeBuilder("message")
          .attr_jid("to", alice_->device(0)->jid())
          .attr("id", "M2")
          .children({enc_node(std::move(*ciphertext))})
          .build());
  EXPECT_EQ(ack.tag.view(), "ack");
  const auto refused = run(service_->journal().wait_for_kind(EntryKind::PeerRefused));
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->detail.substr(0, 47), "15550001111@u.zaravuzu.net refused message M2: ");
  for (const auto& entry : service_->journal().entries()) {
    if (entry.kind == EntryKind::Sent && entry.stanza) {
      EXPECT_NE(entry.stanza->tag.view(), "receipt");
    }
  }
}

}  // namespace
}  // namespace testkit::localservice::e2e
