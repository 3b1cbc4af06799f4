// The encryption over a real protocol client: the pre-key fetch goes out as
// the client's <iq>, the local service's answer is read and checked by the
// client's bundle reader, and the peers decrypt what the client sends.
#include "ferrule/src/send/encrypt/client_encrypt_resolver.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/send/encrypt/pairwise.h"
#include "ferrule/src/send/encrypt/tests/encrypt_fixture.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/usync_answers.h"

namespace ferrule::send::encrypt::test {
namespace {

class ClientResolverEncryptTest : public ferrule::client::test::ClientFixture {
 protected:
  ClientResolverEncryptTest() {
    alice_ = &directory_.add(local::PeerAccount::create(local::KeySource::from_seed("client-resolver"), 15550001111,
                                                        {.devices = {0, 2}}));
    own_.device = 1;
  }

  [[nodiscard]] SignalStores stores() const {
    return SignalStores{std::shared_ptr<signal_storage::SessionRecordStore>(client_stores_, &client_stores_->sessions),
                        std::shared_ptr<signal_storage::IdentityKeyRecordStore>(client_stores_,
                                                                                &client_stores_->identities),
                        std::shared_ptr<signal_storage::SenderKeyRecordStore>(client_stores_,
                                                                              &client_stores_->sender_keys)};
  }

  /// Answers every pre-key fetch written so far, once.
  void drive_step() override {
    for (std::size_t i = answered_; i < sink_->written.size(); ++i) {
      const auto& node = sink_->written[i];
      const auto xmlns = node.attr_str("xmlns");
      if (!xmlns || xmlns->str() != "encrypt") continue;
      ++fetches_;
      EXPECT_TRUE(
          client_->deliver_response(std::make_shared<const Node>(local::pre_key_answer(node, directory_))));
    }
    answered_ = sink_->written.size();
  }

  local::PeerDirectory directory_;
  local::PeerAccount* alice_ = nullptr;
  Jid own_ = Jid::with_user("15559990000");
  std::shared_ptr<local::PeerStores> client_stores_ =
      std::make_shared<local::PeerStores>(encrypt_test_client_identity(), 4242);
  std::size_t answered_ = 0;
  std::size_t fetches_ = 0;
};

TEST_F(ClientResolverEncryptTest, BundlesComeThroughTheClientAndThePeersDecrypt) {
  ClientEncryptResolver resolver({.client = client_}, {});
  const std::vector<Jid> devices{alice_->device(0)->jid(), alice_->device(2)->jid()};
  std::vector<Node> nodes;
  const std::string text = "through the client";
  auto locks = wait(resolver.lock_device_sessions(devices));
  const auto outcome = wait(encrypt_for_devices(std::nullopt, std::nullopt, *runtime_, resolver, devices,
                                                Bytes(text.begin(), text.end()), stores(), nodes, false));
  ASSERT_TRUE(outcome) << outcome.error().chain_text();
  EXPECT_EQ(fetches_, 1U);
  EXPECT_EQ(outcome->element_count, 2U);
  EXPECT_TRUE(outcome->pre_key);
  ASSERT_EQ(nodes.size(), 2U);
  for (const auto& to : nodes) {
    const Jid device = *to.attrs[0].value.jid();
    const Node& enc = to.children()->front();
    auto plain = directory_.device(device)->decrypt_from(own_, enc.attr_str("type")->str(),
                                                          std::get<Bytes>(*enc.content));
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(std::string(plain->begin(), plain->end()), text);
  }
  EXPECT_EQ(resolver.count(SendCounter::SkippedDevices), 0U);
  EXPECT_EQ(locks.size(), 2U);
}

}  // namespace
}  // namespace ferrule::send::encrypt::test
