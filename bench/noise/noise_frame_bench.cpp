// noise_frame_bench.cpp - throughput of frame encryption.
//
// Compares, on the same buffer sizes in the same run:
//   BM_PlainAesGcm          OpenSSL AES-256-GCM sealing a buffer in place, key set once
//   BM_FrameSeal            what the socket does per frame, wherever it runs: the
//                           prefix, then the plaintext sealed into the reused
//                           outbound buffer in one pass
//   BM_SocketSendFrame      NoiseSocket::send_frame end to end, one frame at a time
//   BM_SocketSendBatch      the same with 8 frames queued at once
// Bytes per second are plaintext bytes. The socket benchmarks use wall time:
// frames above 16 KiB are encrypted on the blocking pool's thread. Each
// socket row also reports `of_raw`: the raw AES-256-GCM time of its frames
// (measured in the same run, just before it) divided by its own time, so
// 0.60 means the socket reaches 60% of the raw cipher's throughput; the raw
// time is the best of several rounds. On a machine shared with other work
// the averages swing widely, so each socket row also reports the per-frame
// time of its best stretch of 32 iterations (`best_ns`) and that time's
// ratio to the raw cipher (`best_of_raw`); running it with a real-time
// priority (`chrt -f 10 bench_noise_frames`, as root) keeps other programs
// from taking the processor between the socket's threads. The 16,384 and
// 16,385 rows sit on both sides of the in-place/pool threshold.
#include <algorithm>
#include <chrono>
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

using ferrule::ferrobase::noise::Bytes;

const Bytes kKey(32, 0x42);

std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> make_cipher() {
  return ferrule::ferrobase::noise::CryptoProvider::active().aes256_gcm_cipher(kKey).value();
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

/// Raw AES-256-GCM: seals `buffer` (size + 16 bytes) in place, key set once.
class RawAesGcm {
 public:
  RawAesGcm() : ctx_(EVP_CIPHER_CTX_new()) {
    EVP_EncryptInit_ex(ctx_, EVP_aes_256_gcm(), nullptr, kKey.data(), nullptr);
  }
  ~RawAesGcm() { EVP_CIPHER_CTX_free(ctx_); }
  RawAesGcm(const RawAesGcm&) = delete;
  RawAesGcm& operator=(const RawAesGcm&) = delete;

  void seal(Bytes& buffer, std::size_t size) {
    const auto nonce = ferrule::ferrobase::noise::make_nonce(counter_++);
    int written = 0;
    EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(ctx_, buffer.data(), &written, buffer.data(), static_cast<int>(size));
    EVP_EncryptFinal_ex(ctx_, buffer.data() + size, &written);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, 16, buffer.data() + size);
    benchmark::DoNotOptimize(buffer.data());
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  std::uint32_t counter_ = 0;
};

/// Nanoseconds raw AES-256-GCM takes for one `size`-byte frame: the best of
/// several rounds, measured now (so in the same run as the row using it).
double raw_aes_gcm_ns(std::size_t size) {
  RawAesGcm raw;
  Bytes buffer(size + 16, 0x17);
  constexpr int kRounds = 7;
  constexpr int kFramesPerRound = 200;
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFramesPerRound; ++i) raw.seal(buffer, size);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count() / kFramesPerRound);
  }
  return best;
}

void BM_PlainAesGcm(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Bytes buffer(size + 16, 0x17);
  RawAesGcm raw;
  for (auto _ : state) raw.seal(buffer, size);
  set_bytes(state);
}

void BM_FrameSeal(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const Bytes plaintext(size, 0x17);
  const auto cipher = make_cipher();
  Bytes out;
  out.reserve(size + 19);
  std::uint32_t counter = 0;
  for (auto _ : state) {
    out.clear();
    (void)ferrule::ferrobase::noise::framing::write_length_prefix(size + 16, out);
    out.resize(3 + size + 16);
    auto sealed = cipher->seal_to(ferrule::ferrobase::noise::make_nonce(counter++), {}, plaintext,
                                  std::span<std::uint8_t>(out.data() + 3, size + 16));
    benchmark::DoNotOptimize(sealed);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

/// Accepts every write at once.
class NullTransport final : public ferrule::ferrobase::transport::Transport {
 public:
  ferrule::ferrobase::support::Task<std::expected<void, ferrule::ferrobase::transport::TransportError>> send(
      ferrule::ferrobase::binary::SharedBytes data) override {
    benchmark::DoNotOptimize(data.data());
    co_return std::expected<void, ferrule::ferrobase::transport::TransportError>{};
  }
  ferrule::ferrobase::support::Task<void> disconnect() override { co_return; }
};

void run_socket(benchmark::State& state, int frames_per_round) {
  const auto size = static_cast<std::size_t>(state.range(0));
  asio::io_context ctx;
  asio::thread_pool blocking(1);
  const auto cipher = make_cipher();
  auto socket = std::make_unique<ferrule::ferrobase::socket::NoiseSocket>(
      ferrule::ferrobase::socket::NoiseSocketRuntime{ctx.get_executor(), blocking.get_executor()},
      std::make_shared<NullTransport>(), cipher, cipher);
  const ferrule::ferrobase::binary::SharedBytes plaintext(Bytes(size, 0x17));
  const auto raw_ns = raw_aes_gcm_ns(size);
  int pending = 0;
  const auto start = std::chrono::steady_clock::now();
  // The best stretch of kChunk iterations: on a shared machine it shows the
  // cost without other programs' interruptions.
  constexpr int kChunk = 32;
  double best_ns = 1e300;
  int in_chunk = 0;
  auto chunk_start = start;
  for (auto _ : state) {
    pending = frames_per_round;
    for (int i = 0; i < frames_per_round; ++i) {
      asio::co_spawn(
          ctx, socket->send_frame(plaintext),
          [&pending](std::exception_ptr, std::expected<void, ferrule::ferrobase::socket::EncryptSendError> r) {
            if (!r) std::abort();
            --pending;
          });
    }
    while (pending > 0) ctx.run_one();
    if (++in_chunk == kChunk) {
      const auto now = std::chrono::steady_clock::now();
      const std::chrono::duration<double, std::nano> chunk = now - chunk_start;
      best_ns = std::min(best_ns, chunk.count() / (kChunk * frames_per_round));
      chunk_start = now;
      in_chunk = 0;
    }
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  const auto frames = static_cast<double>(state.iterations()) * frames_per_round;
  if (frames > 0) state.counters["of_raw"] = raw_ns / (spent.count() / frames);
  if (best_ns < 1e300) {
    state.counters["best_ns"] = best_ns;
    state.counters["best_of_raw"] = raw_ns / best_ns;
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
  for (const int size : {1'024, 16'384, 16'385, 65'536}) bench->Arg(size);
}

BENCHMARK(BM_PlainAesGcm)->Apply(sizes);
BENCHMARK(BM_FrameSeal)->Apply(sizes);
BENCHMARK(BM_SocketSendFrame)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_SocketSendBatch)->Apply(sizes)->UseRealTime();

}  // namespace
