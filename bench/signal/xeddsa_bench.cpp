// XEdDSA signatures beside libsodium's Ed25519, and session set-up from a
// bundle beside the raw primitives it is made of, in the same run.
//   goal: BM_XeddsaVerify      <= 1.2 x BM_Raw_Ed25519Verify
//   goal: BM_EstablishFromBundle <= 1.3 x BM_Raw_SetupPrimitives
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <array>
#include <cstring>

#include "bench/signal/bench_support.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"

namespace {

using namespace ferrule::ferrobase::libsignal;
using namespace ferrule::ferrobase::libsignal::testing;
using signal_bench::Runner;

/// The message a signed pre-key signature covers: 0x05 and the key.
std::array<std::uint8_t, 33> signed_pre_key_message() {
  std::array<std::uint8_t, 33> m{};
  m.fill(0x42);
  m[0] = 0x05;
  return m;
}

void BM_Raw_Ed25519Verify(benchmark::State& state) {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  const auto message = signed_pre_key_message();
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
  for (auto _ : state) {
    if (crypto_sign_verify_detached(sig.data(), message.data(), message.size(), pk.data()) != 0)
      state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_Raw_Ed25519Verify);

struct Signed {
  crypto::CurvePrivateKey key{std::array<std::uint8_t, 32>{0x11, 0x22, 0x33}};
  std::array<std::uint8_t, 33> message = signed_pre_key_message();
  crypto::Signature signature{};
  Signed() {
    core::ChaChaRandom rng(std::array<std::uint8_t, 32>{9});
    const core::ByteView pieces[] = {message};
    signature = crypto::xeddsa_sign(key, pieces, rng);
  }
};

/// Verification with a key object that has its Edwards form already (a
/// sender key's signing key, the server's certificate key).
void BM_XeddsaVerify(benchmark::State& state) {
  const Signed s;
  const crypto::CurvePublicKey pub(s.key.public_key());
  for (auto _ : state) {
    if (!crypto::verify_signature(pub, s.message, s.signature)) state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_XeddsaVerify);

/// Verification with a new key object each time (a bundle's identity key):
/// includes the conversion to the Edwards form.
void BM_XeddsaVerifyNewKey(benchmark::State& state) {
  const Signed s;
  const auto u = s.key.public_key();
  for (auto _ : state) {
    const crypto::CurvePublicKey pub(u);
    if (!crypto::verify_signature(pub, s.message, s.signature)) state.SkipWithError("verify failed");
  }
}
BENCHMARK(BM_XeddsaVerifyNewKey);

void BM_XeddsaSign(benchmark::State& state) {
  const Signed s;
  core::ChaChaRandom rng(std::array<std::uint8_t, 32>{7});
  const core::ByteView pieces[] = {s.message};
  for (auto _ : state) benchmark::DoNotOptimize(crypto::xeddsa_sign(s.key, pieces, rng));
}
BENCHMARK(BM_XeddsaSign);

/// What set-up from a bundle with a one-time pre-key cannot do without:
/// five X25519 agreements (four for the secret input, one for the first
/// sending chain), two key pairs (base and ratchet) and one signature check.
void BM_Raw_SetupPrimitives(benchmark::State& state) {
  std::array<std::uint8_t, 32> ed_pk{};
  std::array<std::uint8_t, 64> ed_sk{};
  crypto_sign_keypair(ed_pk.data(), ed_sk.data());
  const auto message = signed_pre_key_message();
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), ed_sk.data());
  std::array<std::uint8_t, 32> theirs{};
  std::array<std::uint8_t, 32> ours{};
  randombytes_buf(ours.data(), ours.size());
  crypto_scalarmult_curve25519_base(theirs.data(), ours.data());
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    if (crypto_sign_verify_detached(sig.data(), message.data(), message.size(), ed_pk.data()) != 0)
      state.SkipWithError("verify failed");
    for (int i = 0; i < 2; ++i) {
      randombytes_buf(ours.data(), ours.size());
      benchmark::DoNotOptimize(crypto_scalarmult_curve25519_base(out.data(), ours.data()));
    }
    for (int i = 0; i < 5; ++i) benchmark::DoNotOptimize(crypto_scalarmult_curve25519(out.data(), ours.data(), theirs.data()));
  }
}
BENCHMARK(BM_Raw_SetupPrimitives);

/// Session set-up from a bundle with a one-time pre-key, into an empty
/// session store (the bundle's identity key is a new key object each time).
void BM_EstablishFromBundle(benchmark::State& state) {
  Device alice{"alice@lid", 1};
  Device bob{"bob@lid", 2};
  Runner runner;
  for (auto _ : state) {
    state.PauseTiming();
    auto bundle = bob.bundle();
    alice.sessions.entries.clear();
    state.ResumeTiming();
    auto r = runner.run(process_prekey_bundle(bob.address, alice.sessions, alice.identities, std::move(bundle),
                                              alice.random));
    if (!r) state.SkipWithError("establishment failed");
  }
}
BENCHMARK(BM_EstablishFromBundle);

}  // namespace
