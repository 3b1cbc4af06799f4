// noise_frame_bench.cpp - throughput of frame encryption.
//
// Compares, on the same buffer sizes in the same run:
//   BM_PlainAesGcm          OpenSSL AES-256-GCM sealing a buffer in place, key set once
//   BM_FrameSmallPath       the socket's path for frames up to 16 KiB: prefix and
//                           sealed bytes written into the reused outbound buffer
//   BM_FrameLargePath       the socket's blocking-pool path: a new frame buffer
//                           sealed in one pass
//   BM_SocketSendFrame      NoiseSocket::send_frame end to end, one frame at a time
//   BM_SocketSendBatch      the same with 8 frames queued at once
// Bytes per second are plaintext bytes. The socket benchmarks use wall time:
// frames above 16 KiB are encrypted on the blocking pool's thread.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/socket/noise_socket.h"

namespace {

using ferrobase_noise::Bytes;

const Bytes kKey(32, 0x42);

std::shared_ptr<const ferrobase_noise::Aes256GcmCipher> make_cipher() {
  return ferrobase_noise::CryptoProvider::active().aes256_gcm_cipher(kKey).value();
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_PlainAesGcm(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Bytes buffer(size + 16, 0x17);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey.data(), nullptr);
  std::uint32_t counter = 0;
  for (auto _ : state) {
    const auto nonce = ferrobase_noise::make_nonce(counter++);
    int written = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(ctx, buffer.data(), &written, buffer.data(), static_cast<int>(size));
    EVP_EncryptFinal_ex(ctx, buffer.data() + size, &written);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, buffer.data() + size);
    benchmark::DoNotOptimize(buffer.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  set_bytes(state);
}

void BM_FrameSmallPath(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const Bytes plaintext(size, 0x17);
  const auto cipher = make_cipher();
  Bytes out;
  out.reserve(size + 19);
  std::uint32_t counter = 0;
  for (auto _ : state) {
    out.clear();
    (void)ferrobase_noise::framing::write_length_prefix(size + 16, out);
    out.resize(3 + size + 16);
    auto sealed = cipher->seal_to(ferrobase_noise::make_nonce(counter++), {}, plaintext,
                                  std::span<std::uint8_t>(out.data() + 3, size + 16));
    benchmark::DoNotOptimize(sealed);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

void BM_FrameLargePath(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const Bytes plaintext(size, 0x17);
  const auto cipher = make_cipher();
  std::uint32_t counter = 0;
  for (auto _ : state) {
    Bytes frame(3 + size + 16);
    frame[2] = static_cast<std::uint8_t>(size + 16);
    auto sealed = cipher->seal_to(ferrobase_noise::make_nonce(counter++), {}, plaintext,
                                  std::span<std::uint8_t>(frame.data() + 3, size + 16));
    benchmark::DoNotOptimize(sealed);
    benchmark::DoNotOptimize(frame.data());
  }
  set_bytes(state);
}

/// Accepts every write at once.
class NullTransport final : public ferrobase::transport::Transport {
 public:
  ferrule_support::Task<std::expected<void, ferrobase::transport::TransportError>> send(
      ferrobase_binary::SharedBytes data) override {
    benchmark::DoNotOptimize(data.data());
    co_return std::expected<void, ferrobase::transport::TransportError>{};
  }
  ferrule_support::Task<void> disconnect() override { co_return; }
};

void run_socket(benchmark::State& state, int frames_per_round) {
  const auto size = static_cast<std::size_t>(state.range(0));
  asio::io_context ctx;
  asio::thread_pool blocking(1);
  const auto cipher = make_cipher();
  auto socket = std::make_unique<ferrobase::socket::NoiseSocket>(
      ferrobase::socket::NoiseSocketRuntime{ctx.get_executor(), blocking.get_executor()},
      std::make_shared<NullTransport>(), cipher, cipher);
  const ferrobase_binary::SharedBytes plaintext(Bytes(size, 0x17));
  int pending = 0;
  for (auto _ : state) {
    pending = frames_per_round;
    for (int i = 0; i < frames_per_round; ++i) {
      asio::co_spawn(
          ctx, socket->send_frame(plaintext),
          [&pending](std::exception_ptr, std::expected<void, ferrobase::socket::EncryptSendError> r) {
            if (!r) std::abort();
            --pending;
          });
    }
    while (pending > 0) ctx.run_one();
  }
  socket.reset();
  ctx.run();
  blocking.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * frames_per_round);
}

void BM_SocketSendFrame(benchmark::State& state) {
  run_socket(state, 1);
}
void BM_SocketSendBatch(benchmark::State& state) {
  run_socket(state, 8);
}

void sizes(benchmark::internal::Benchmark* bench) {
  for (const int size : {1'024, 16'384, 65'536}) bench->Arg(size);
}

BENCHMARK(BM_PlainAesGcm)->Apply(sizes);
BENCHMARK(BM_FrameSmallPath)->Apply(sizes);
BENCHMARK(BM_FrameLargePath)->Apply(sizes);
BENCHMARK(BM_SocketSendFrame)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_SocketSendBatch)->Apply(sizes)->UseRealTime();

}  // namespace
