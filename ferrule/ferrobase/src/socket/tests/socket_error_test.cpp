#include "ferrule/ferrobase/src/socket/socket_error.h"

#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferrobase::socket {
namespace {

using ferrule::ferrobase::binary::BinaryError;
using ferrule::ferrobase::noise::CryptoFailure;
using ferrule::ferrobase::noise::NoiseError;
using ferrule::ferrobase::support::error_as;
using ferrule::ferrobase::support::IoError;
using ferrule::ferrobase::support::IoKind;

TEST(SocketErrorForms, TextsNameTheKindAndDebugFormsShowTheWrappedError) {
  const struct {
    SocketError error;
    SocketError::Kind kind;
    const char* text;
    const char* debug;
  } cases[] = {
      {SocketError::socket_closed(), SocketError::Kind::SocketClosed, "socket is closed", "SocketClosed"},
      {SocketError::io(IoError::of_kind(IoKind::UnexpectedEof, "peer went away")), SocketError::Kind::Io, "I/O error",
       R"(Io(Custom { kind: UnexpectedEof, error: "peer went away" }))"},
      {SocketError::cipher(NoiseError::counter_exhausted()), SocketError::Kind::Cipher,
       "noise cipher operation failed", "Cipher(CounterExhausted)"},
      {SocketError::marshal(BinaryError::missing_attr("id")), SocketError::Kind::Marshal,
       "binary protocol marshalling failed", R"(Marshal(MissingAttr("id")))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(SocketErrorForms, CipherFailureChainsToTheNoiseErrorAndTheCryptoFailure) {
  const auto error = SocketError::cipher(NoiseError::decrypt(CryptoFailure::AuthFailed));
  EXPECT_EQ(error.message(), "noise cipher operation failed");
  const auto* noise = error.cause();
  ASSERT_NE(noise, nullptr);
  EXPECT_EQ(noise->to_string(), "AES-GCM decryption failed");
  ASSERT_NE(error_as<NoiseError>(noise), nullptr);
  EXPECT_EQ(*error.noise_error(), NoiseError::decrypt(CryptoFailure::AuthFailed));
  const auto* crypto = noise->source();
  ASSERT_NE(crypto, nullptr);
  EXPECT_EQ(crypto->to_string(), "authentication tag verification failed");
  EXPECT_EQ(crypto->source(), nullptr);
  EXPECT_EQ(ferrule::ferrobase::support::chain_text(*ferrule::ferrobase::support::box_error(error)),
            "noise cipher operation failed: AES-GCM decryption failed: authentication tag verification failed");
}

TEST(SocketErrorForms, EachVariantReachesOnlyItsOwnWrappedError) {
  const auto closed = SocketError::socket_closed();
  EXPECT_EQ(closed.cause(), nullptr);
  EXPECT_EQ(closed.io_error(), nullptr);
  EXPECT_EQ(closed.noise_error(), nullptr);
  EXPECT_EQ(closed.binary_error(), nullptr);

  const auto io = SocketError::io(IoError::of_kind(IoKind::Other, "x"));
  ASSERT_NE(io.io_error(), nullptr);
  EXPECT_EQ(io.io_error()->text, "x");
  EXPECT_EQ(io.noise_error(), nullptr);

  const auto marshal = SocketError::marshal(BinaryError::invalid_node());
  ASSERT_NE(marshal.binary_error(), nullptr);
  EXPECT_EQ(marshal.binary_error()->kind(), BinaryError::Kind::InvalidNode);
  EXPECT_EQ(marshal.io_error(), nullptr);
  ASSERT_NE(marshal.cause(), nullptr);
  EXPECT_EQ(marshal.cause()->to_string(), "Invalid node format");

  const SocketError copy = marshal;  // copies share the wrapped error
  EXPECT_EQ(copy.cause(), marshal.cause());
}

}  // namespace
}  // namespace ferrule::ferrobase::socket
