// noise_frame_bench.cpp - throughput of frame encryption.
//
// Compares, on the same buffer sizes in the same run:
//   BM_PlainAesGcm          OpenSSL AES-256-GCM sealing a buffer in place, key set once
//   BM_FrameSeal            what the socket does per frame, wherever it runs: the
//                           prefix, then the plaintext sealed into the reused
//                           outbound buffer in one pass
//   BM_SocketSendFrame      NoiseSocket::send_frame end to end, one frame at a time
//   BM_SocketSendBatch      the same with 8 frames queued at once
//   BM_SocketThresholdCliff one frame at a time, 16,384 and 16,385 bytes in
//                           alternating stretches: the two sides of the
//                           in-place/pool threshold
// Bytes per second are plaintext bytes. The socket benchmarks use wall time:
// frames above 16 KiB are encrypted on the blocking pool's thread.
//
// Each socket row reports its ratio to the raw cipher measured in the same
// run. The machine is shared with other work, so the socket's frames and
// raw AES-256-GCM seals of the same size alternate in stretches of 32
// iterations, and `of_raw` is the median over the stretches of (raw time /
// socket time): 0.60 means the socket reaches 60% of the raw cipher's
// throughput. `of_raw_mean` is the same ratio for the whole run, `best_of_raw`
// that of the socket's best stretch (what it costs without other programs'
// interruptions; `chrt -f 10 bench_noise_frames`, as root, gets closer to
// it), `slept` the process's voluntary context switches per frame (how often
// a hand-off between the runtime and the pool had to put a thread to sleep
// and wake it) and `preempted` its involuntary ones (a thread lost its
// processor to other work). The cliff row's `cliff` is the median over pairs of
// neighbouring stretches of (time per 16,385-byte frame / time per
// 16,384-byte frame).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>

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

/// Context switches of the whole process so far (every thread): the ones
/// where a thread went to sleep, and the ones where it lost its processor.
struct ContextSwitches {
  std::int64_t slept = 0;
  std::int64_t preempted = 0;
};

ContextSwitches context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return ContextSwitches{usage.ru_nvcsw, usage.ru_nivcsw};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const auto middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// A socket on its own runtime and one-thread blocking pool, writing to a
/// transport that accepts every write.
class SocketRig {
 public:
  SocketRig()
      : cipher_(make_cipher()),
        socket_(std::make_unique<ferrule::ferrobase::socket::NoiseSocket>(
            ferrule::ferrobase::socket::NoiseSocketRuntime{ctx_.get_executor(), blocking_.get_executor()},
            std::make_shared<NullTransport>(), cipher_, cipher_)) {}
  ~SocketRig() {
    socket_.reset();
    ctx_.run();
    blocking_.join();
  }
  SocketRig(const SocketRig&) = delete;
  SocketRig& operator=(const SocketRig&) = delete;

  /// Sends `count` copies of `plaintext` at once and runs until all are
  /// written.
  void send_round(const ferrule::ferrobase::binary::SharedBytes& plaintext, int count) {
    int pending = count;
    for (int i = 0; i < count; ++i) {
      asio::co_spawn(
          ctx_, socket_->send_frame(plaintext),
          [&pending](std::exception_ptr, std::expected<void, ferrule::ferrobase::socket::EncryptSendError> r) {
            if (!r) std::abort();
            --pending;
          });
    }
    while (pending > 0) ctx_.run_one();
  }

 private:
  asio::io_context ctx_;
  asio::thread_pool blocking_{1};
  std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> cipher_;
  std::unique_ptr<ferrule::ferrobase::socket::NoiseSocket> socket_;
};

using SteadyClock = std::chrono::steady_clock;

double elapsed_ns(SteadyClock::time_point since) {
  return std::chrono::duration<double, std::nano>(SteadyClock::now() - since).count();
}

/// Iterations per stretch.
constexpr int kChunk = 32;

void run_socket(benchmark::State& state, int frames_per_round) {
  const auto size = static_cast<std::size_t>(state.range(0));
  SocketRig rig;
  const ferrule::ferrobase::binary::SharedBytes plaintext(Bytes(size, 0x17));
  RawAesGcm raw;
  Bytes raw_buffer(size + 16, 0x17);
  const auto switches_before = context_switches();
  const auto start = SteadyClock::now();
  double raw_total_ns = 0;
  double socket_total_ns = 0;
  double best_ns = 1e300;
  std::vector<double> ratios;
  int in_chunk = 0;
  auto chunk_start = start;
  for (auto _ : state) {
    rig.send_round(plaintext, frames_per_round);
    if (++in_chunk < kChunk) continue;
    const double socket_ns = elapsed_ns(chunk_start) / (kChunk * frames_per_round);
    // The same number of raw seals, right after, outside the timed part.
    state.PauseTiming();
    const auto raw_start = SteadyClock::now();
    for (int i = 0; i < kChunk * frames_per_round; ++i) raw.seal(raw_buffer, size);
    const double raw_ns = elapsed_ns(raw_start) / (kChunk * frames_per_round);
    state.ResumeTiming();
    ratios.push_back(raw_ns / socket_ns);
    raw_total_ns += raw_ns;
    socket_total_ns += socket_ns;
    best_ns = std::min(best_ns, socket_ns);
    in_chunk = 0;
    chunk_start = SteadyClock::now();
  }
  const auto frames = static_cast<double>(state.iterations()) * frames_per_round;
  if (!ratios.empty()) {
    const auto chunks = static_cast<double>(ratios.size());
    state.counters["of_raw"] = median(ratios);
    state.counters["of_raw_mean"] = raw_total_ns / socket_total_ns;
    state.counters["best_ns"] = best_ns;
    state.counters["best_of_raw"] = (raw_total_ns / chunks) / best_ns;
  }
  if (frames > 0) {
    const auto switches_after = context_switches();
    state.counters["slept"] = static_cast<double>(switches_after.slept - switches_before.slept) / frames;
    state.counters["preempted"] = static_cast<double>(switches_after.preempted - switches_before.preempted) / frames;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * frames_per_round);
}

/// One frame at a time on each side of the in-place/pool threshold, in
/// alternating stretches, so both sides see the same machine.
void BM_SocketThresholdCliff(benchmark::State& state) {
  SocketRig rig;
  const ferrule::ferrobase::binary::SharedBytes in_place(Bytes(16'384, 0x17));
  const ferrule::ferrobase::binary::SharedBytes pooled(Bytes(16'385, 0x17));
  std::vector<double> cliffs;
  std::vector<double> in_place_ns;
  std::vector<double> pooled_ns;
  int in_chunk = 0;
  bool pooled_turn = false;
  auto chunk_start = SteadyClock::now();
  for (auto _ : state) {
    rig.send_round(pooled_turn ? pooled : in_place, 1);
    if (++in_chunk < kChunk) continue;
    const double per_frame = elapsed_ns(chunk_start) / kChunk;
    (pooled_turn ? pooled_ns : in_place_ns).push_back(per_frame);
    if (pooled_turn) cliffs.push_back(per_frame / in_place_ns.back());
    pooled_turn = !pooled_turn;
    in_chunk = 0;
    chunk_start = SteadyClock::now();
  }
  if (!cliffs.empty()) {
    state.counters["cliff"] = median(cliffs);
    state.counters["at_16384_ns"] = median(in_place_ns);
    state.counters["at_16385_ns"] = median(pooled_ns);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16'384);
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
BENCHMARK(BM_SocketThresholdCliff)->UseRealTime();

}  // namespace
