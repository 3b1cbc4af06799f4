// The sender-key body encryption in the per-thread scratch buffer: the
// bytes are the provider's AES-256-CBC, repeated calls do not leak into
// each other, and a provider failure is reported as a corrupt sender key.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/src/client/core/sender_key_scratch.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::core {
namespace {

namespace ls = ferrule::ferrobase::libsignal;
using ls::core::Bytes;
using ls::core::ByteView;

ls::protocol::SenderMessageKey message_key(std::uint8_t fill) {
  ls::protocol::SenderMessageKey key;
  key.iteration = 3;
  key.cipher_key.bytes.fill(fill);
  key.iv.bytes.fill(static_cast<std::uint8_t>(fill + 1));
  return key;
}

/// The built-in provider, except that CBC encryption fails.
class FailingCbcProvider final : public ls::crypto::SignalCryptoProvider {
 public:
  using KeyRef = ls::crypto::KeyRef;
  using IvRef = ls::crypto::IvRef;
  using NonceRef = ls::crypto::NonceRef;
  template <class T>
  using R = ls::crypto::ProviderResult<T>;

  R<void> aes256_cbc_encrypt(KeyRef, IvRef, ByteView, Bytes&) const override {
    return std::unexpected(ls::core::CryptoFailure::BackendFailed);
  }
  R<void> aes256_cbc_decrypt(KeyRef k, IvRef iv, ByteView c, Bytes& o) const override {
    return real().aes256_cbc_decrypt(k, iv, c, o);
  }
  R<void> aes256_cbc_decrypt_in_place(KeyRef k, IvRef iv, Bytes& b) const override {
    return real().aes256_cbc_decrypt_in_place(k, iv, b);
  }
  R<void> aes256_gcm_encrypt(KeyRef k, NonceRef n, ByteView a, ByteView p, Bytes& o) const override {
    return real().aes256_gcm_encrypt(k, n, a, p, o);
  }
  R<void> aes256_gcm_decrypt(KeyRef k, NonceRef n, ByteView a, ByteView c, Bytes& o) const override {
    return real().aes256_gcm_decrypt(k, n, a, c, o);
  }
  std::array<std::uint8_t, 32> hmac_sha256(ByteView k, ByteView d) const override { return real().hmac_sha256(k, d); }
  std::array<std::uint8_t, 32> hmac_sha256_concat(ByteView k, ByteView a, ByteView b) const override {
    return real().hmac_sha256_concat(k, a, b);
  }
  R<std::array<std::uint8_t, 32>> calculate_agreement(KeyRef a, KeyRef b) const override {
    return real().calculate_agreement(a, b);
  }
  R<void> aes256_gcm_encrypt_in_place(KeyRef k, NonceRef n, ByteView a, ls::crypto::AeadBuffer& b) const override {
    return real().aes256_gcm_encrypt_in_place(k, n, a, b);
  }
  R<void> aes256_gcm_decrypt_in_place(KeyRef k, NonceRef n, ByteView a, ls::crypto::AeadBuffer& b) const override {
    return real().aes256_gcm_decrypt_in_place(k, n, a, b);
  }
  R<std::unique_ptr<ls::crypto::AeadCipher>> aes256_gcm_cipher(KeyRef k) const override {
    return real().aes256_gcm_cipher(k);
  }

 private:
  static const ls::crypto::SignalCryptoProvider& real() { return ls::crypto::crypto_provider(); }
};

TEST(SenderKeyScratchTest, EncryptsWithTheMessageKeyAndKeepsCallsApart) {
  const std::string long_text(1000, 'x');
  const std::string short_text = "hi";
  const auto key = message_key(7);
  const Bytes long_plain(long_text.begin(), long_text.end());
  const Bytes short_plain(short_text.begin(), short_text.end());

  auto long_cipher = encrypt_with_scratch(key, long_plain);
  auto short_cipher = encrypt_with_scratch(key, short_plain);
  ASSERT_TRUE(long_cipher && short_cipher);
  EXPECT_EQ(long_cipher->size(), 1008u);
  EXPECT_EQ(short_cipher->size(), 16u) << "the scratch buffer is emptied before each use";

  Bytes expected;
  ASSERT_TRUE(ls::crypto::crypto_provider().aes256_cbc_encrypt(key.cipher_key.bytes, key.iv.bytes, short_plain, expected));
  EXPECT_EQ(*short_cipher, expected);

  Bytes back;
  ASSERT_TRUE(ls::crypto::crypto_provider().aes256_cbc_decrypt(key.cipher_key.bytes, key.iv.bytes, *long_cipher, back));
  EXPECT_EQ(back, long_plain);
}

TEST(SenderKeyScratchTest, AProviderFailureIsReportedAsACorruptSenderKey) {
  testkit::support::LogCapture log(kGroupCipherLogTarget);
  const FailingCbcProvider failing;
  const Bytes plain = {1, 2, 3};
  const auto result = encrypt_with_scratch(message_key(1), plain, failing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), ls::core::SignalError::invalid_sender_key_session().message());
  EXPECT_THAT(log.lines(), testing::Contains("error outgoing sender key state corrupt for distribution"));
  // The thread's buffer is usable again after the failure.
  EXPECT_TRUE(encrypt_with_scratch(message_key(1), plain));
}

}  // namespace
}  // namespace ferrule::client::core
