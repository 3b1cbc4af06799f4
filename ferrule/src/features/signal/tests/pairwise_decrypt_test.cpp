// The pairwise decrypt entry: a fake peer's pre-key and whisper envelopes
// decrypt through the client's store adapter, borrowed or owned; an owned
// slot is consumed once; sender-key and plaintext envelopes are refused
// with their texts before any store is asked.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"
#include "ferrule/src/client/signal_store/tests/adapter_fixture.h"
#include "ferrule/src/features/signal/pairwise_decrypt.h"

namespace ferrule::features::signal {
namespace {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::client::signal_store::testing::AdapterFixture;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::core::Bytes;

class PairwiseDecryptTest : public AdapterFixture {
 protected:
  PairwiseStores stores() { return PairwiseStores{*adapter_, *adapter_, *adapter_, *adapter_}; }

  /// The peer's next envelope for the client, parsed.
  CiphertextMessage envelope(testkit::localservice::PeerDevice& device, const Bytes& plaintext) {
    const auto sealed = device.encrypt_for(client_jid_, plaintext).value();
    if (sealed.type == "pkmsg") return protocol::PreKeySignalMessage::from_bytes(sealed.bytes).value();
    return protocol::SignalMessage::from_bytes(sealed.bytes).value();
  }

  const ferrule::ferrobase::binary::Jid client_jid_ = own_device_jid(JidServer::Lid);
};

TEST_F(PairwiseDecryptTest, PreKeyAndWhisperEnvelopesDecryptBorrowedAndOwned) {
  auto peer = make_peer("pairwise-peer");
  ASSERT_TRUE(peer->device(0)->start_session(client_jid_, client_bundle(21)));
  const auto address = protocol::with_jid(peer->device(0)->jid());

  const auto first = envelope(*peer->device(0), Bytes{1, 2, 3});
  ASSERT_EQ(ciphertext_kind_name(first), "PreKey");
  const auto opened = run(decrypt_pairwise(first, address, stores()));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->plaintext, (Bytes{1, 2, 3}));
  EXPECT_EQ(opened->pre_key_id, 21u);

  // The client answers once; the peer then sends whisper envelopes.
  auto sealed = run(protocol::message_encrypt(Bytes{9}, address, *adapter_, *adapter_));
  ASSERT_TRUE(sealed);
  const auto view = protocol::serialized(*sealed);
  const std::string type = std::holds_alternative<protocol::PreKeySignalMessage>(*sealed) ? "pkmsg" : "msg";
  ASSERT_TRUE(peer->device(0)->decrypt_from(client_jid_, type, Bytes(view.begin(), view.end())));
  std::optional<CiphertextMessage> slot = envelope(*peer->device(0), Bytes{4, 5});
  ASSERT_EQ(ciphertext_kind_name(*slot), "Whisper");
  const auto owned = run(decrypt_pairwise_owned(slot, address, stores()));
  ASSERT_TRUE(owned) << owned.error().message();
  EXPECT_EQ(owned->plaintext, (Bytes{4, 5}));
  EXPECT_FALSE(slot.has_value()) << "the owned envelope is consumed";

  backend_->reset_counts();
  const auto again = run(decrypt_pairwise_owned(slot, address, stores()));
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("owned ciphertext was already consumed"), std::string::npos)
      << again.error().message();
  EXPECT_EQ(backend_->count("get_session"), 0) << "a consumed slot asks no store";
}

TEST_F(PairwiseDecryptTest, SenderKeyAndPlaintextEnvelopesAreRefusedWithTheirTexts) {
  const auto address = protocol::with_jid(client_jid_);
  const std::array<std::uint8_t, 3> body{7, 7, 7};
  ferrule::ferrobase::libsignal::core::ChaChaRandom random(std::array<std::uint8_t, 32>{3});
  const ferrule::ferrobase::libsignal::crypto::CurvePrivateKey signing(std::array<std::uint8_t, 32>{5});
  const CiphertextMessage sender_key = protocol::SenderKeyMessage::create(1, 2, body, random, signing);
  const CiphertextMessage plaintext = PlaintextEnvelope{Bytes{1}};
  backend_->reset_counts();
  const struct {
    const CiphertextMessage* message;
    const char* borrowed;
    const char* owned;
  } cases[] = {
      {&sender_key, "message_decrypt cannot be used to decrypt SenderKey messages",
       "message_decrypt_owned cannot decrypt SenderKey messages"},
      {&plaintext, "message_decrypt cannot be used to decrypt Plaintext messages",
       "message_decrypt_owned cannot decrypt Plaintext messages"},
  };
  for (const auto& c : cases) {
    const auto borrowed = run(decrypt_pairwise(*c.message, address, stores()));
    ASSERT_FALSE(borrowed);
    EXPECT_NE(borrowed.error().message().find(c.borrowed), std::string::npos) << borrowed.error().message();
    std::optional<CiphertextMessage> slot = *c.message;
    const auto owned = run(decrypt_pairwise_owned(slot, address, stores()));
    ASSERT_FALSE(owned);
    EXPECT_NE(owned.error().message().find(c.owned), std::string::npos) << owned.error().message();
  }
  EXPECT_EQ(backend_->count("get_session"), 0);
  EXPECT_EQ(backend_->count("get_signed_prekey"), 0);
}

}  // namespace
}  // namespace ferrule::features::signal
