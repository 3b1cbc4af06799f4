#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/download/download_error.h"
#include "ferrule/ferrobase/src/download/http_status_error.h"
#include "ferrule/ferrobase/src/download/media_crypto_error.h"

namespace ferrule::ferrobase::download {
namespace {

using libsignal::core::CbcError;
using libsignal::core::CipherError;

TEST(HttpStatusError, TextAndDebugForm) {
  EXPECT_EQ(HttpStatusError{404}.message(), "HTTP status 404");
  EXPECT_EQ(HttpStatusError{404}.debug(), "HttpStatusError { status: 404 }");
  EXPECT_EQ(HttpStatusError{65535}.message(), "HTTP status 65535");
}

TEST(DownloadError, ClassifiedByStatus) {
  const struct {
    std::uint16_t status;
    DownloadErrorKind kind;
    const char* message;
  } cases[] = {
      {401, DownloadErrorKind::Unauthorized, "Download failed with status: 401"},
      {403, DownloadErrorKind::Unauthorized, "Download failed with status: 403"},
      {404, DownloadErrorKind::NotFound, "Download media not found/expired with status: 404"},
      {410, DownloadErrorKind::NotFound, "Download media not found/expired with status: 410"},
      {500, DownloadErrorKind::Other, "Download failed with status: 500"},
      {400, DownloadErrorKind::Other, "Download failed with status: 400"},
      {402, DownloadErrorKind::Other, "Download failed with status: 402"},
      {302, DownloadErrorKind::Other, "Download failed with status: 302"},
  };
  for (const auto& c : cases) {
    const DownloadError failure = classify_download_status(c.status);
    EXPECT_EQ(failure.kind, c.kind) << c.status;
    EXPECT_EQ(failure.error.message(), c.message);
    const auto* status = failure.error.find<HttpStatusError>();
    ASSERT_NE(status, nullptr) << c.status;
    EXPECT_EQ(status->status, c.status);
  }
  EXPECT_EQ(static_cast<int>(DownloadErrorKind::Other), 2);
}

TEST(DownloadError, StatusErrorChainsTheStatus) {
  const auto error = status_error(503, "upload refused");
  EXPECT_EQ(error.message(), "upload refused");
  EXPECT_EQ(error.chain_text(), "upload refused: HTTP status 503");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->debug_string(), "HttpStatusError { status: 503 }");
}

TEST(MediaCryptoError, TextsOfTheVariantsWithoutFields) {
  using Kind = MediaCryptoError::Kind;
  const struct {
    Kind kind;
    const char* text;
    const char* debug;
  } cases[] = {
      {Kind::PayloadTooShort, "downloaded file is too short to contain MAC", "PayloadTooShort"},
      {Kind::InvalidMac, "invalid MAC signature", "InvalidMac"},
      {Kind::EncryptedSha256Mismatch, "SHA-256 mismatch for encrypted media bytes",
       "EncryptedSha256Mismatch"},
      {Kind::PlaintextSha256Mismatch, "SHA-256 mismatch for decrypted media bytes",
       "PlaintextSha256Mismatch"},
  };
  for (const auto& c : cases) {
    const auto error = MediaCryptoError::of(c.kind);
    EXPECT_EQ(error.message(), c.text);
    EXPECT_EQ(error.debug(), c.debug);
    EXPECT_EQ(error.cause(), nullptr);
  }
}

TEST(MediaCryptoError, WrappedErrorsAreCausesNotText) {
  const CbcError cbc{CbcError::Kind::BadCiphertext, "bad padding"};
  const auto decryption = MediaCryptoError::decryption(cbc);
  EXPECT_EQ(decryption.message(), "AES-CBC decryption failed");
  ASSERT_NE(decryption.cause(), nullptr);
  EXPECT_EQ(decryption.cause()->to_string(), cbc.message());
  ASSERT_NE(decryption.cbc_error(), nullptr);
  EXPECT_EQ(decryption.cbc_error()->kind, CbcError::Kind::BadCiphertext);
  EXPECT_EQ(decryption.cipher_error(), nullptr);
  EXPECT_EQ(decryption.debug(), "Decryption(" + cbc.debug() + ")");

  CipherError cipher;
  cipher.kind = CipherError::Kind::InvalidKeySize;
  const auto mac = MediaCryptoError::mac(cipher);
  EXPECT_EQ(mac.message(), "HMAC initialization failed");
  ASSERT_NE(mac.cipher_error(), nullptr);
  EXPECT_EQ(mac.cause()->to_string(), cipher.message());
  EXPECT_EQ(mac.debug(), "Mac(" + cipher.debug() + ")");

  const auto other =
      MediaCryptoError::other(support::GeneralError::context("writing the file", HttpStatusError{1}));
  EXPECT_EQ(other.message(), "writing the file");
  ASSERT_NE(other.cause(), nullptr);
  EXPECT_NE(support::find_in_chain<HttpStatusError>(other.cause()), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::download
