// The client's generator drives XEdDSA signing: signatures made with it
// verify with the engine, and each draws fresh randomness.
#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/crypto/xeddsa_signing.h"
#include "ferrule/src/client/core/chacha12_random.h"

namespace ferrule::client::core {
namespace {

namespace crypto = ferrule::ferrobase::libsignal::crypto;

TEST(ClientSigningTest, SignaturesWithTheClientGeneratorVerify) {
  auto random = seeded_from_thread_rng();
  crypto::CurveKeyPair pair;
  random.fill(pair.private_key.data(), pair.private_key.size());
  pair.public_key = crypto::CurvePrivateKey(pair.private_key).public_key();
  const std::string text = "signed pre-key";
  const ferrule::ferrobase::libsignal::core::Bytes message(text.begin(), text.end());

  const auto first = crypto::calculate_signature(pair, message, random);
  const auto second = crypto::calculate_signature(pair, message, random);
  EXPECT_NE(first, second);
  const crypto::CurvePublicKey public_key(pair.public_key);
  EXPECT_TRUE(crypto::verify_signature(public_key, message, first));
  EXPECT_TRUE(crypto::verify_signature(public_key, message, second));
}

}  // namespace
}  // namespace ferrule::client::core
