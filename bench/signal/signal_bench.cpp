// Per-operation costs of the Signal engine beside the raw primitives they
// are built from, measured in the same run:
//   raw: X25519, HMAC-SHA256 (32 B and 1 KiB), AES-256-CBC (1 KiB)
//   engine: encrypt / decrypt of a 1 KiB message on an established session
//   (record taken from and returned to an in-memory store), the ratchet
//   chain step, session establishment from a bundle, group encrypt / decrypt.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"
#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"

namespace {

using namespace ferrobase_libsignal;
using namespace ferrobase_libsignal::testing;

const core::Bytes kPlain(1024, 0x5A);

void BM_Raw_X25519(benchmark::State& state) {
  std::array<std::uint8_t, 32> sk{}, pk{}, out{};
  randombytes_buf(sk.data(), 32);
  crypto_scalarmult_curve25519_base(pk.data(), sk.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult_curve25519(out.data(), sk.data(), pk.data()));
  }
}
BENCHMARK(BM_Raw_X25519);

void BM_Raw_HmacSha256(benchmark::State& state) {
  const core::Bytes key(32, 1);
  const core::Bytes data(static_cast<std::size_t>(state.range(0)), 2);
  unsigned char out[32];
  unsigned int len = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HMAC(EVP_sha256(), key.data(), 32, data.data(), data.size(), out, &len));
  }
}
BENCHMARK(BM_Raw_HmacSha256)->Arg(1)->Arg(1024);

void BM_Raw_Aes256Cbc1K(benchmark::State& state) {
  const std::array<std::uint8_t, 32> key{};
  const std::array<std::uint8_t, 16> iv{};
  core::Bytes out(1040);
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, f = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(ctx, out.data(), &n, kPlain.data(), 1024);
    EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Raw_Aes256Cbc1K);

void BM_ChainStep(benchmark::State& state) {
  protocol::ChainKey ck;
  ck.key.bytes.fill(3);
  for (auto _ : state) {
    auto step = protocol::step_with_message_keys(ck);
    benchmark::DoNotOptimize(step);
    ck.key = step->second.key;
  }
}
BENCHMARK(BM_ChainStep);

void BM_MessageKeys(benchmark::State& state) {
  core::Key32 seed;
  seed.bytes.fill(4);
  for (auto _ : state) benchmark::DoNotOptimize(protocol::derive_message_keys(seed, 1));
}
BENCHMARK(BM_MessageKeys);

void BM_RootKeyStep(benchmark::State& state) {
  core::Key32 root, ours;
  root.bytes.fill(1);
  ours.bytes.fill(2);
  const auto theirs = protocol::derive_public_key(ours);
  for (auto _ : state) benchmark::DoNotOptimize(protocol::root_key_step(root, theirs, ours));
}
BENCHMARK(BM_RootKeyStep);

/// Alice and Bob with an answered session.
struct Pair {
  Device alice{"alice@lid", 1};
  Device bob{"bob@lid", 2};
  Pair() {
    (void)alice.establish_with(bob);
    auto first = to_wire(alice.encrypt_to(bob, "hi").value());
    (void)bob.decrypt_from(alice, first.bytes, true);
    auto back = to_wire(bob.encrypt_to(alice, "ho").value());
    (void)alice.decrypt_from(bob, back.bytes, false);
  }
};

void BM_SessionEncrypt1K(benchmark::State& state) {
  Pair p;
  asio::io_context io;
  for (auto _ : state) {
    std::optional<Result<EncryptedSessionMessage>> out;
    asio::co_spawn(io, [&]() -> Task<void> {
      out.emplace(co_await message_encrypt(kPlain, p.bob.address, p.alice.sessions, p.alice.identities));
    }, ferrule_support::log_stray_exception{"bench"});
    io.restart();
    io.run();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SessionEncrypt1K);

void BM_SessionDecrypt1K(benchmark::State& state) {
  Pair p;
  std::vector<Wire> wires;
  for (int i = 0; i < 4096; ++i) wires.push_back(to_wire(p.alice.encrypt_to(p.bob, std::string(1024, 'x')).value()));
  std::size_t next = 0;
  asio::io_context io;
  for (auto _ : state) {
    if (next == wires.size()) {
      state.SkipWithError("ran out of prepared messages");
      break;
    }
    auto parsed = SignalMessage::from_bytes(wires[next++].bytes).value();
    std::optional<Result<DecryptResult>> out;
    asio::co_spawn(io, [&]() -> Task<void> {
      out.emplace(co_await decrypt_signal_message_checked_out(std::move(parsed), p.alice.address, p.bob.sessions,
                                                              p.bob.identities));
    }, ferrule_support::log_stray_exception{"bench"});
    io.restart();
    io.run();
    if (!*out) state.SkipWithError("decrypt failed");
  }
}
BENCHMARK(BM_SessionDecrypt1K)->Iterations(4000);

void BM_EstablishFromBundle(benchmark::State& state) {
  Device alice{"alice@lid", 1};
  Device bob{"bob@lid", 2};
  for (auto _ : state) {
    state.PauseTiming();
    const auto bundle = bob.bundle();
    alice.sessions.entries.clear();
    state.ResumeTiming();
    auto r = run(process_prekey_bundle(bob.address, alice.sessions, alice.identities, bundle, alice.random));
    if (!r) state.SkipWithError("establishment failed");
  }
}
BENCHMARK(BM_EstablishFromBundle);

void BM_GroupEncrypt1K(benchmark::State& state) {
  core::ChaChaRandom rng(std::array<std::uint8_t, 32>{1});
  protocol::SenderKeyRecord record;
  (void)protocol::create_sending_state(record, rng);
  for (auto _ : state) benchmark::DoNotOptimize(protocol::group_encrypt(record, kPlain, rng));
}
BENCHMARK(BM_GroupEncrypt1K);

void BM_GroupDecrypt1K(benchmark::State& state) {
  core::ChaChaRandom rng(std::array<std::uint8_t, 32>{1});
  protocol::SenderKeyRecord sender, receiver;
  (void)protocol::create_sending_state(sender, rng);
  const auto skdm = sender.distribution_message().value();
  (void)protocol::process_distribution(receiver, skdm);
  std::vector<core::Bytes> messages;
  for (int i = 0; i < 3000; ++i) {
    auto m = protocol::group_encrypt(sender, kPlain, rng).value();
    messages.emplace_back(m.serialized().begin(), m.serialized().end());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == messages.size()) break;
    auto r = protocol::group_decrypt(receiver, messages[next++]);
    if (!r) state.SkipWithError("group decrypt failed");
  }
}
BENCHMARK(BM_GroupDecrypt1K)->Iterations(3000);

}  // namespace
