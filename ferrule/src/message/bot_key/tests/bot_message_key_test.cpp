// Tests of the bot-reply key: a fixed vector computed apart from this code
// (OpenSSL's HKDF and AES-256-GCM called directly; the first step also
// through the openssl kdf command), the order of the checks, and the
// bindings that a wrong sender text or a swapped pair breaks.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/src/message/addons/addon_cipher.h"
#include "ferrule/src/message/bot_key/bot_message_key.h"
#include "testkit/support/hex.h"

namespace ferrule::message::bot_key {
namespace {

using testkit::support::lower_hex;

constexpr std::string_view kBkTargetId = "3EB0A1B2C3D4E5F6";
constexpr std::string_view kBkTargetSender = "15550001111@u.zaravuzu.net";
constexpr std::string_view kBkBotSender = "867051314767696@bot";
// "bot reply" sealed with the message key below, the IV A0..AB and the
// associated data target id, 0x00, bot sender.
constexpr std::string_view kBkPayloadHex = "d7a74bfb8e4fdb40c65a9a6b87b42b81e661d47a21bb3d454e";
constexpr std::string_view kBkMessageKeyHex =
    "d27cf1c227c76fe2fc40fcf659cf68fd3e8650f2d09cfa5cb48c1947a49a53b1";

std::array<std::uint8_t, 32> bk_secret() {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  return secret;
}

std::array<std::uint8_t, 12> bk_iv() {
  std::array<std::uint8_t, 12> iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0xA0 + i);
  return iv;
}

Bytes bk_from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes bk_seal(const std::array<std::uint8_t, 32>& key, std::string_view plaintext, const Bytes& aad) {
  Bytes out;
  const auto ok = ferrobase::libsignal::crypto::crypto_provider().aes256_gcm_encrypt(
      key, bk_iv(), aad, {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, out);
  EXPECT_TRUE(ok.has_value());
  return out;
}

TEST(BotMessageKey, OpensAnIndependentlyComputedVector) {
  const auto key = derive_message_key(bk_secret(), kBkTargetId, kBkTargetSender, kBkBotSender);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(lower_hex(*key), kBkMessageKeyHex);

  const auto plain =
      decrypt(bk_secret(), bk_iv(), bk_from_hex(kBkPayloadHex), kBkTargetId, kBkTargetSender, kBkBotSender);
  ASSERT_TRUE(plain.has_value()) << plain.error().debug();
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "bot reply");
}

TEST(BotMessageKey, ChecksComeInOrder) {
  const std::array<std::uint8_t, 16> iv16{};
  const std::array<std::uint8_t, 31> secret31{};
  const struct {
    const char* name;
    ByteView iv;
    Bytes payload;
    ByteView secret;
    std::string debug;
  } cases[] = {
      {"iv first", iv16, Bytes(10, 0), secret31, "InvalidIvLength { expected: 12, got: 16 }"},
      {"payload next", bk_iv(), Bytes(15, 0), secret31, "PayloadTooShort { need: 16, got: 15 }"},
      {"secret last", bk_iv(), Bytes(16, 0), secret31, "InvalidSecretLength { expected: 32, got: 31 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = decrypt(c.secret, c.iv, c.payload, kBkTargetId, kBkTargetSender, kBkBotSender);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().debug(), c.debug);
  }
}

TEST(BotMessageKey, EmptyReplyAndMisboundInputsFail) {
  const auto secret = bk_secret();
  const auto key = derive_message_key(secret, kBkTargetId, kBkTargetSender, kBkBotSender);
  ASSERT_TRUE(key.has_value());
  const Bytes empty_sealed = bk_seal(*key, "", associated_data(kBkTargetId, kBkBotSender));
  ASSERT_EQ(empty_sealed.size(), kTagSize);
  const auto empty = decrypt(secret, bk_iv(), empty_sealed, kBkTargetId, kBkTargetSender, kBkBotSender);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  const Bytes payload = bk_from_hex(kBkPayloadHex);
  Bytes flipped = payload;
  flipped[0] ^= 0x01;
  auto other_secret = secret;
  other_secret[31] ^= 0x80;
  const struct {
    const char* name;
    Bytes payload;
    std::array<std::uint8_t, 32> secret;
    std::string_view target_id, target_sender, bot_sender;
  } cases[] = {
      {"senders swapped", payload, secret, kBkTargetId, kBkBotSender, kBkTargetSender},
      {"target sender with device", payload, secret, kBkTargetId, "15550001111:3@u.zaravuzu.net",
       kBkBotSender},
      {"other target id", payload, secret, "3EB0A1B2C3D4E5F7", kBkTargetSender, kBkBotSender},
      {"other secret", payload, other_secret, kBkTargetId, kBkTargetSender, kBkBotSender},
      {"tampered", flipped, secret, kBkTargetId, kBkTargetSender, kBkBotSender},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = decrypt(c.secret, bk_iv(), c.payload, c.target_id, c.target_sender, c.bot_sender);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind(), MsgSecretError::Kind::AuthenticationFailed);
  }
}

TEST(BotMessageKey, DiffersFromTheAddonDerivation) {
  // The add-on derivation of the same texts (no "Bot Message" step, a
  // use-case label) gives another key.
  const auto secret = bk_secret();
  const addons::AddonContext context{kBkTargetId, kBkTargetSender, kBkBotSender,
                                     addons::AddonUseCase::MessageEdit};
  const auto addon_key = addons::derive_addon_key(secret, context);
  const auto bot_key = derive_message_key(secret, kBkTargetId, kBkTargetSender, kBkBotSender);
  ASSERT_TRUE(addon_key.has_value() && bot_key.has_value());
  EXPECT_NE(addon_key->bytes(), *bot_key);
}

}  // namespace
}  // namespace ferrule::message::bot_key
