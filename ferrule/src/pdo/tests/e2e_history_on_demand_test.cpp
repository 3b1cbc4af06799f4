// End-to-end: a history request over a real connection to the local test
// service reaches the account's own (fake) phone, which decrypts it and
// reads the chat and count asked for. The client's send pipeline is not
// part of this library: the test hands in a send step that encrypts with
// a Signal state of the test's own and writes the stanza through the client.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/pdo/history_on_demand.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/peer_messages.h"
#include "testkit/localservice/peer_rules.h"

namespace ferrule::pdo::e2e {
namespace {

using ferrule::client::Client;
using ferrule::ferrobase::binary::NodeBuilder;
using testkit::localservice::EntryKind;
using testkit::localservice::KeySource;
using testkit::localservice::PeerAccount;
using testkit::localservice::PeerDevice;
using testkit::localservice::PeerDirectory;
using testkit::localservice::PeerMailroom;

/// The account of the login payload: phone number 15551230001, this client
/// is its device 3.
constexpr std::uint64_t kOwnNumber = 15551230001;

class E2eHistoryOnDemandTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-history-on-demand"});
    phone_ = &directory_->add(PeerAccount::create(KeySource::from_seed("e2e-own-phone"), kOwnNumber, {.devices = {0}}));
    mailroom_ = std::make_shared<PeerMailroom>(directory_, service_->journal());
    install_peer_rules(*service_, mailroom_);

    attach_client(device_with_pn("15551230001:3@u.zaravuzu.net"));
  }

  /// Sessions from the phone's published bundle; the message encrypted for
  /// the phone and written through the client.
  PdoSender test_send_path() {
    return PdoSender{
        .ensure_sessions = [this](Jid) -> Task<std::expected<void, GeneralError>> {
          PeerDevice& phone_device = *phone_->device(0);
          if (!client_device_.has_session_with(phone_device.jid())) {
            const auto started = client_device_.start_session(phone_device.jid(), phone_device.take_bundle(true));
            if (!started) co_return std::unexpected(GeneralError::msg(started.error().message()));
          }
          co_return std::expected<void, GeneralError>{};
        },
        .send_message = [this](PdoSendRequest request) -> Task<std::expected<void, ferrule::request::SendError>> {
          const std::string encoded = ferrule::ferroschema::encode_message(*request.message);
          const Jid phone_device = phone_->device(0)->jid();
          auto ciphertext = client_device_.encrypt_for(
              phone_device, testkit::localservice::pad_plaintext(testkit::localservice::Bytes(encoded.begin(), encoded.end())));
          if (!ciphertext) {
            co_return std::unexpected(
                ferrule::request::SendError::internal(GeneralError::msg(ciphertext.error().message())));
          }
          auto stanza =
              NodeBuilder("message")
                  .attr_jid("to", request.to)
                  .attr("id", request.id)
                  .attr("type", "text")
                  .children({NodeBuilder("participants")
                                 .children({NodeBuilder("to")
                                                .attr_jid("jid", phone_device)
                                                .children({testkit::localservice::enc_node(std::move(*ciphertext))})
                                                .build()})
                                 .build()})
                  .build();
          auto pending = client_->send_stanza(std::move(stanza));
          auto sent = co_await std::move(pending);
          if (!sent) co_return std::unexpected(ferrule::request::SendError::client(sent.error()));
          co_return std::expected<void, ferrule::request::SendError>{};
        }};
  }

  std::shared_ptr<PeerDirectory> directory_ = std::make_shared<PeerDirectory>();
  std::shared_ptr<PeerMailroom> mailroom_;
  PeerAccount* phone_ = nullptr;
  /// This client's Signal state (device 3 of the account).
  std::unique_ptr<PeerAccount> client_account_ =
      PeerAccount::create(KeySource::from_seed("e2e-history-client"), kOwnNumber, {.devices = {3}});
  PeerDevice& client_device_ = *client_account_->device(3);
};

TEST_F(E2eHistoryOnDemandTest, TheRequestReachesTheOwnPhone) {
  const auto sender = test_send_path();
  const auto id = run(request_history_on_demand(
      *client_, sender,
      {.chat = *Jid::parse("123-456@g.zaravuzu.net"), .oldest_msg_id = "OLD", .oldest_msg_timestamp_ms = 1, .count = 50}));
  ASSERT_TRUE(id) << id.error().message();
  const auto read = run(service_->journal().wait_for_kind(EntryKind::PeerRead));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->detail,
            "15551230001@u.zaravuzu.net read pkmsg from 15551230001:3@u.zaravuzu.net: history request for "
            "123-456@g.zaravuzu.net (count=50)");
  for (const auto& entry : service_->journal().entries()) EXPECT_NE(entry.kind, EntryKind::PeerRefused) << entry.detail;
}

}  // namespace
}  // namespace ferrule::pdo::e2e
