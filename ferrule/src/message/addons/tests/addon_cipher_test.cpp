// Tests of the add-on cipher: labels and associated data, a fixed vector
// computed apart from this code (OpenSSL's HKDF and AES-GCM called
// directly; the reaction key also through the openssl kdf command), round
// trips, refused tampering and the order of the checks.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/addons/addon_cipher.h"
#include "testkit/support/hex.h"

namespace ferrule::message::addons {
namespace {

using testkit::support::lower_hex;

constexpr std::string_view kCipherTargetId = "3A1B2C3D4E5F60718293";
constexpr std::string_view kCipherTargetSender = "15550001111@u.zaravuzu.net";
constexpr std::string_view kCipherAddonSender = "15550002222@u.zaravuzu.net";

std::array<std::uint8_t, 32> cipher_secret() {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  return secret;
}

std::array<std::uint8_t, 12> cipher_iv() {
  std::array<std::uint8_t, 12> iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0xA0 + i);
  return iv;
}

ByteView cipher_bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

AddonContext cipher_context(AddonUseCase use_case) {
  return AddonContext{kCipherTargetId, kCipherTargetSender, kCipherAddonSender, use_case};
}

TEST(AddonCipher, LabelsAndAssociatedDataRule) {
  const struct {
    AddonUseCase use_case;
    std::string_view label;
    bool aad;
  } cases[] = {
      {AddonUseCase::PollVote, "Poll Vote", true},          {AddonUseCase::EncReaction, "Enc Reaction", false},
      {AddonUseCase::EncComment, "Enc Comment", false},     {AddonUseCase::ReportToken, "Report Token", false},
      {AddonUseCase::EventResponse, "Event Response", true}, {AddonUseCase::EventEdit, "Event Edit", false},
      {AddonUseCase::PollEdit, "Poll Edit", false},         {AddonUseCase::PollAddOption, "Poll Add Option", false},
      {AddonUseCase::MessageEdit, "Message Edit", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    EXPECT_EQ(label(c.use_case), c.label);
    EXPECT_EQ(has_associated_data(c.use_case), c.aad);
  }
}

TEST(AddonCipher, InfoIsAPlainConcatenationAndAadIsIdZeroSender) {
  const Bytes info = derivation_info(cipher_context(AddonUseCase::EncReaction));
  EXPECT_EQ(std::string(info.begin(), info.end()),
            "3A1B2C3D4E5F6071829315550001111@u.zaravuzu.net15550002222@u.zaravuzu.netEnc Reaction");

  // Poll vote, 3-byte id and a 20-byte sender: 24 bytes.
  const AddonContext vote20{"abc", "x", "123456789@u.zaravuzu", AddonUseCase::PollVote};
  const Bytes aad = addon_associated_data(vote20);
  ASSERT_EQ(aad.size(), 24U);
  EXPECT_EQ(std::string(aad.begin(), aad.begin() + 3), "abc");
  EXPECT_EQ(aad[3], 0);
  EXPECT_EQ(std::string(aad.begin() + 4, aad.end()), "123456789@u.zaravuzu");
  EXPECT_TRUE(addon_associated_data(AddonContext{"abc", "x", "123456789@u.zaravuzu", AddonUseCase::EncReaction}).empty());
}

// Expected values computed with OpenSSL's EVP HKDF and EVP AES-256-GCM
// called directly, and the reaction key once more with `openssl kdf`.
TEST(AddonCipher, FixedVectorsFromAnIndependentComputation) {
  const auto secret = cipher_secret();
  const struct {
    AddonUseCase use_case;
    std::string_view key;
    std::string_view payload;
  } cases[] = {
      {AddonUseCase::PollVote, "7f235ceec4f97a362b813c8cc4906a5c2a1b8272b808d16bf51c2376fcbbce9e",
       "ce0f1e7ece6198e0848d8461cc072a9bc00d468636727a7d3627b4b2"},
      {AddonUseCase::EncReaction, "d2e80d4cb82c4a6c4b0340b51d16805add6e18d202555cd86b56d1668f85859d",
       "e27d6f9bf537e0e62d8e6d067f1a6c139f6065216b4a66ae4eb17527"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(label(c.use_case)));
    const auto key = derive_addon_key(secret, cipher_context(c.use_case));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(lower_hex(key->bytes()), c.key);

    const auto sealed = seal_addon_with_iv(cipher_bytes("hello add-on"), secret, cipher_context(c.use_case), cipher_iv());
    ASSERT_TRUE(sealed.has_value()) << sealed.error().text;
    EXPECT_EQ(lower_hex(sealed->payload), c.payload);

    const auto opened = open_addon(sealed->payload, sealed->iv, secret, cipher_context(c.use_case));
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    EXPECT_EQ(std::string(opened->begin(), opened->end()), "hello add-on");
  }
}

TEST(AddonCipher, PollVoteBindsTheAssociatedData) {
  const auto secret = cipher_secret();
  const auto sealed =
      seal_addon_with_iv(cipher_bytes("hello add-on"), secret, cipher_context(AddonUseCase::PollVote), cipher_iv());
  ASSERT_TRUE(sealed.has_value());
  const auto key = derive_addon_key(secret, cipher_context(AddonUseCase::PollVote));
  ASSERT_TRUE(key.has_value());
  const auto& provider = ferrobase::libsignal::crypto::crypto_provider();
  Bytes out;
  // The right key with no associated data, or with another sender's, is refused.
  EXPECT_FALSE(provider.aes256_gcm_decrypt(key->bytes(), sealed->iv, {}, sealed->payload, out).has_value());
  const Bytes other_aad =
      addon_associated_data(AddonContext{kCipherTargetId, kCipherTargetSender, "x@u.zaravuzu.net", AddonUseCase::PollVote});
  EXPECT_FALSE(provider.aes256_gcm_decrypt(key->bytes(), sealed->iv, other_aad, sealed->payload, out).has_value());
  const Bytes aad = addon_associated_data(cipher_context(AddonUseCase::PollVote));
  EXPECT_TRUE(provider.aes256_gcm_decrypt(key->bytes(), sealed->iv, aad, sealed->payload, out).has_value());
}

TEST(AddonCipher, TamperedOrMisboundPayloadsAreRefused) {
  const auto secret = cipher_secret();
  const auto sealed = seal_addon(cipher_bytes("reaction"), secret, cipher_context(AddonUseCase::PollVote));
  ASSERT_TRUE(sealed.has_value());

  Bytes flipped_tag = sealed->payload;
  flipped_tag.back() ^= 0x01;
  Bytes flipped_body = sealed->payload;
  flipped_body.front() ^= 0x80;
  auto other_secret = secret;
  other_secret[5] ^= 0xFF;
  auto other_iv = sealed->iv;
  other_iv[0] ^= 0x01;

  const struct {
    const char* name;
    Bytes payload;
    std::array<std::uint8_t, 12> iv;
    std::array<std::uint8_t, 32> secret;
    AddonContext context;
  } cases[] = {
      {"tag", flipped_tag, sealed->iv, secret, cipher_context(AddonUseCase::PollVote)},
      {"ciphertext", flipped_body, sealed->iv, secret, cipher_context(AddonUseCase::PollVote)},
      {"iv", sealed->payload, other_iv, secret, cipher_context(AddonUseCase::PollVote)},
      {"secret", sealed->payload, sealed->iv, other_secret, cipher_context(AddonUseCase::PollVote)},
      // Same associated data, other label.
      {"label", sealed->payload, sealed->iv, secret, cipher_context(AddonUseCase::EventResponse)},
      {"senders swapped", sealed->payload, sealed->iv, secret,
       AddonContext{kCipherTargetId, kCipherAddonSender, kCipherTargetSender, AddonUseCase::PollVote}},
      {"target id", sealed->payload, sealed->iv, secret,
       AddonContext{"3A1B2C3D4E5F60718294", kCipherTargetSender, kCipherAddonSender, AddonUseCase::PollVote}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_addon(c.payload, c.iv, c.secret, c.context);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, AddonError::Kind::TagVerification);
    EXPECT_EQ(opened.error().text, "Addon GCM tag verification failed");
  }
}

TEST(AddonCipher, ChecksComeInOrderWithTheirTexts) {
  const std::array<std::uint8_t, 16> long_iv{};
  const std::array<std::uint8_t, 31> short_secret{};
  const Bytes ten(10, 0);
  const Bytes fifteen(15, 0);
  const auto context = cipher_context(AddonUseCase::EncReaction);

  auto opened = open_addon(ten, long_iv, short_secret, context);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "Invalid IV size: expected 12, got 16");

  opened = open_addon(fifteen, cipher_iv(), short_secret, context);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "Encrypted payload too short: need at least 16 bytes for tag, got 15");

  opened = open_addon(Bytes(16, 0), cipher_iv(), short_secret, context);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().text, "Invalid messageSecret size: expected 32, got 31");

  const auto sealed = seal_addon(cipher_bytes("x"), short_secret, context);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().kind, AddonError::Kind::InvalidSecretSize);

  ferroschema::Message message;
  const auto whole = decrypt_addon(ten, long_iv, short_secret, AddonUseCase::MessageEdit, "id", "a", "b", message);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().text, "Invalid secret-encrypted IV length: expected 12, got 16");
}

TEST(AddonCipher, EmptyPlaintextAndFreshIvs) {
  const auto secret = cipher_secret();
  const auto context = cipher_context(AddonUseCase::EncComment);
  const auto empty = seal_addon({}, secret, context);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->payload.size(), kTagSize);
  const auto opened = open_addon(empty->payload, empty->iv, secret, context);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());

  const auto a = seal_addon(cipher_bytes("same"), secret, context);
  const auto b = seal_addon(cipher_bytes("same"), secret, context);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->iv, b->iv);
  EXPECT_NE(a->payload, b->payload);
}

TEST(AddonCipher, WholeMessageRoundTripAndUndecodableInner) {
  const auto secret = cipher_secret();
  ferroschema::Message edit;
  edit.set_conversation("edited text");
  const std::string encoded = edit.SerializeAsString();
  const AddonContext context{"MSG1", "a@u.zaravuzu.net", "a@u.zaravuzu.net", AddonUseCase::MessageEdit};
  const auto sealed = seal_addon(cipher_bytes(encoded), secret, context);
  ASSERT_TRUE(sealed.has_value());
  ferroschema::Message out;
  const auto opened = decrypt_addon(sealed->payload, sealed->iv, secret, AddonUseCase::MessageEdit, "MSG1",
                                    "a@u.zaravuzu.net", "a@u.zaravuzu.net", out);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(out.conversation(), "edited text");

  // A plaintext that is not a Message (a truncated length-delimited field).
  const Bytes garbage = {0x0A, 0x7F, 0x01};
  const auto bad = seal_addon(garbage, secret, context);
  ASSERT_TRUE(bad.has_value());
  const auto refused = decrypt_addon(bad->payload, bad->iv, secret, AddonUseCase::MessageEdit, "MSG1",
                                     "a@u.zaravuzu.net", "a@u.zaravuzu.net", out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, AddonError::Kind::InnerMessageDecode);
  EXPECT_TRUE(refused.error().text.starts_with("Failed to decode inner secret-encrypted Message: "));
}

}  // namespace
}  // namespace ferrule::message::addons
