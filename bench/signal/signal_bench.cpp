// Per-operation costs of the Signal engine beside the raw primitives they
// are built from, measured in the same run:
//   raw: X25519, HMAC-SHA256 (32 B and 1 KiB), AES-256-CBC (1 KiB)
//   engine: encrypt / decrypt of a 1 KiB message on an established session
//   (record taken from and returned to an in-memory store), the first
//   pre-key message of a session, a decrypt that takes a ratchet step, the
//   chain steps, group encrypt / decrypt.
// XEdDSA and session set-up are in xeddsa_bench.cpp, stored records in
// record_bench.cpp.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include "bench/signal/bench_support.h"
#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"

namespace {

using namespace ferrule::ferrobase::libsignal;
using namespace ferrule::ferrobase::libsignal::testing;
using signal_bench::AnsweredPair;
using signal_bench::Runner;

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

void BM_SessionEncrypt1K(benchmark::State& state) {
  AnsweredPair p;
  Runner runner;
  for (auto _ : state) {
    auto out = runner.run(message_encrypt(kPlain, p.bob.address, p.alice.sessions, p.alice.identities));
    if (!out) state.SkipWithError("encrypt failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SessionEncrypt1K);

/// The next message on an existing receiving chain (no ratchet step).
void BM_SessionDecrypt1K(benchmark::State& state) {
  AnsweredPair p;
  std::vector<Wire> wires;
  for (int i = 0; i < 4096; ++i) wires.push_back(to_wire(p.alice.encrypt_to(p.bob, std::string(1024, 'x')).value()));
  std::size_t next = 0;
  Runner runner;
  for (auto _ : state) {
    if (next == wires.size()) {
      state.SkipWithError("ran out of prepared messages");
      break;
    }
    auto parsed = SignalMessage::from_bytes(wires[next++].bytes).value();
    auto out = runner.run(
        decrypt_signal_message_checked_out(std::move(parsed), p.alice.address, p.bob.sessions, p.bob.identities));
    if (!out) state.SkipWithError("decrypt failed");
  }
}
BENCHMARK(BM_SessionDecrypt1K)->Iterations(4000);

/// The first message of a session: a pre-key message that builds the
/// receiver's state (with a one-time pre-key) and then decrypts.
void BM_FirstPreKeyDecrypt1K(benchmark::State& state) {
  Device alice{"alice@lid", 1};
  Device bob{"bob@lid", 2};
  Runner runner;
  for (auto _ : state) {
    state.PauseTiming();
    alice.sessions.entries.clear();
    bob.sessions.entries.clear();
    (void)alice.establish_with(bob);
    const Wire wire = to_wire(alice.encrypt_to(bob, std::string(1024, 'p')).value());
    auto parsed = PreKeySignalMessage::from_bytes(wire.bytes).value();
    state.ResumeTiming();
    auto out = runner.run(decrypt_prekey_message_checked_out(SessionDecryptInput::owned(std::move(parsed)),
                                                             alice.address, bob.sessions, bob.identities,
                                                             bob.pre_keys, bob.pre_keys));
    if (!out || !out->pre_key_id) state.SkipWithError("pre-key decrypt failed");
  }
}
BENCHMARK(BM_FirstPreKeyDecrypt1K);

/// A message on the peer's new ratchet key: the receiver adds a receiving
/// chain and takes a Diffie-Hellman ratchet step (new sending chain).
void BM_DecryptWithRatchetStep1K(benchmark::State& state) {
  AnsweredPair p;
  Runner runner;
  for (auto _ : state) {
    state.PauseTiming();
    const Wire to_bob = to_wire(p.alice.encrypt_to(p.bob, "turn").value());
    (void)p.bob.decrypt_from(p.alice, to_bob.bytes, false);
    const Wire back = to_wire(p.bob.encrypt_to(p.alice, std::string(1024, 'r')).value());
    auto parsed = SignalMessage::from_bytes(back.bytes).value();
    state.ResumeTiming();
    auto out = runner.run(
        decrypt_signal_message_checked_out(std::move(parsed), p.bob.address, p.alice.sessions, p.alice.identities));
    if (!out) state.SkipWithError("decrypt failed");
  }
}
BENCHMARK(BM_DecryptWithRatchetStep1K);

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
