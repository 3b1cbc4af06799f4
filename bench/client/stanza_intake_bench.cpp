// stanza_intake_bench.cpp - stanzas taken in per second, from a received
// chunk to the stanza's handler, and the raw decode cost of the same frames.
//
// Rows of one run (each iteration is one received chunk of 32 frames):
//   BM_RawFrameDecode        the primitive: decrypt each frame under its
//                            counter, unpack and decode it into an owned node
//   BM_IntakeOnLoop/ib       the message loop end to end over an in-memory
//                            connection: event channel, frame cutting,
//                            decode, dispatch choice, routing to a handler
//                            on the loop (no acknowledgement owed)
//   BM_IntakeSpawned/notification
//                            the same for stanzas processed in tasks of their
//                            own: a message-processing permit each, routing,
//                            and the transport <ack> queued and written
// `items_per_second` is stanzas per second; the ratio of a loop row's rate
// to the raw row's is the share of the intake spent outside decoding.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/socket/noise_socket.h"
#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/router/stanza_router.h"

namespace {

namespace binary = ferrule::ferrobase::binary;
namespace noise = ferrule::ferrobase::noise;
namespace transport = ferrule::ferrobase::transport;
namespace socket_ns = ferrule::ferrobase::socket;
using ferrule::client::Client;
using ferrule::ferrobase::support::Task;
using ferrule::handlers::router::HandlerOutcome;
using ferrule::handlers::router::NodePtr;
using ferrule::handlers::router::StanzaHandler;

constexpr std::size_t kFramesPerChunk = 32;
constexpr std::size_t kChunks = 2048;

/// The frames' shared key: the test plays the server.
std::shared_ptr<const noise::Aes256GcmCipher> bench_cipher() {
  noise::Key32 key{};
  key.fill(0x5a);
  auto cipher = noise::CryptoProvider::active().aes256_gcm_cipher(key);
  if (!cipher) throw std::runtime_error("no cipher");
  return *cipher;
}

binary::Node sample_stanza(const std::string& tag, std::size_t n) {
  return binary::NodeBuilder(tag)
      .attr("id", std::to_string(n))
      .attr("from", "15551234567@u.zaravuzu.net")
      .attr("type", "devices")
      .attr("t", "1767225600")
      .build();
}

/// kChunks chunks of kFramesPerChunk frames, sealed under counters 0, 1, ...
std::vector<binary::SharedBytes> sealed_chunks(const noise::Aes256GcmCipher& cipher, const std::string& tag) {
  std::vector<binary::SharedBytes> chunks;
  chunks.reserve(kChunks);
  std::uint32_t counter = 0;
  for (std::size_t c = 0; c < kChunks; ++c) {
    noise::Bytes chunk;
    for (std::size_t f = 0; f < kFramesPerChunk; ++f) {
      const auto plain = binary::encoder::marshal(sample_stanza(tag, counter));
      const auto sealed = cipher.seal_copy(noise::make_nonce(counter++), {}, *plain);
      const auto framed = noise::framing::encode_frame(*sealed);
      chunk.insert(chunk.end(), framed->begin(), framed->end());
    }
    chunks.emplace_back(std::move(chunk));
  }
  return chunks;
}

class NullTransport final : public transport::Transport {
 public:
  Task<std::expected<void, transport::TransportError>> send(binary::SharedBytes) override {
    co_return std::expected<void, transport::TransportError>{};
  }
  Task<void> disconnect() override { co_return; }
};

/// Accepts every frame the client writes (the acks).
class CountingSink final : public ferrule::client::FrameSink {
 public:
  Task<std::expected<void, ferrule::client::ClientError>> send_frame(binary::SharedBytes) override {
    ++frames;
    co_return std::expected<void, ferrule::client::ClientError>{};
  }
  std::uint64_t frames = 0;
};

class CountingHandler final : public StanzaHandler {
 public:
  explicit CountingHandler(std::string tag) : tag_(std::move(tag)) {}
  [[nodiscard]] std::string_view tag() const override { return tag_; }
  Task<HandlerOutcome> handle(std::shared_ptr<Client>, NodePtr) override {
    ++handled;
    co_return HandlerOutcome{};
  }
  std::uint64_t handled = 0;

 private:
  std::string tag_;
};

void BM_RawFrameDecode(benchmark::State& state) {
  const auto cipher = bench_cipher();
  const auto chunks = sealed_chunks(*cipher, "notification");
  asio::io_context io;
  asio::thread_pool pool(1);
  auto socket = std::make_shared<socket_ns::NoiseSocket>(
      socket_ns::NoiseSocketRuntime{io.get_executor(), pool.get_executor()}, std::make_shared<NullTransport>(),
      cipher, cipher);
  std::size_t next = 0;
  std::uint64_t stanzas = 0;
  for (auto _ : state) {
    if (next == chunks.size()) {
      state.SkipWithError("ran out of sealed chunks");
      break;
    }
    noise::framing::FrameDecoder decoder;
    decoder.push(chunks[next++]);
    while (auto frame = decoder.next_frame()) {
      auto plain = socket->decrypt_frame(frame->to_vector());
      const auto payload = binary::unpack_frame(binary::SharedBytes(std::move(*plain)));
      const auto node = binary::unmarshal_ref(payload->span());
      benchmark::DoNotOptimize(node->to_owned());
      ++stanzas;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(stanzas));
  socket.reset();
  io.run();
  pool.join();
}

void run_intake(benchmark::State& state, const std::string& tag) {
  spdlog::set_level(spdlog::level::warn);
  const auto cipher = bench_cipher();
  const auto chunks = sealed_chunks(*cipher, tag);
  asio::io_context io;
  asio::thread_pool pool(1);
  ferrule::ferrobase::support::SteadyClock clock;
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock,
                                                                            pool.get_executor());
  auto client = Client::create({.runtime = runtime});
  auto handler = std::make_shared<CountingHandler>(tag);
  if (!client->stanza_router().add(handler)) throw std::runtime_error("handler");

  std::optional<std::pair<transport::EventSender, transport::EventReceiver>> channel;
  asio::co_spawn(io, transport::make_event_channel(transport::kEventCapacity),
                 [&channel](std::exception_ptr error, std::pair<transport::EventSender, transport::EventReceiver> made) {
                   ferrule::ferrobase::support::on_stray_exception("bench channel", error);
                   channel.emplace(std::move(made));
                 });
  io.run();
  io.restart();
  auto nt = std::make_shared<NullTransport>();
  auto socket = std::make_shared<socket_ns::NoiseSocket>(
      socket_ns::NoiseSocketRuntime{io.get_executor(), pool.get_executor()}, nt, cipher, cipher);
  client->begin_run();
  client->install_connection(nt, std::move(channel->second), socket);
  auto sink = std::make_shared<CountingSink>();
  client->attach_connection(sink);
  auto& sender = channel->first;
  asio::co_spawn(io, client->run_message_loop(),
                 [](std::exception_ptr error, ferrule::client::MessageLoopOutcome) {
                   ferrule::ferrobase::support::on_stray_exception("bench loop", error);
                 });
  io.poll();

  std::size_t next = 0;
  std::uint64_t expected = 0;
  for (auto _ : state) {
    if (next == chunks.size()) {
      state.SkipWithError("ran out of sealed chunks");
      break;
    }
    if (!sender.try_send(transport::DataReceived{chunks[next++]})) {
      state.SkipWithError("event channel refused the chunk");
      break;
    }
    expected += kFramesPerChunk;
    while (handler->handled < expected) {
      io.restart();
      io.poll();
    }
  }
  // Let the last acknowledgements go out before the counts are read.
  for (int round = 0; round < 100; ++round) {
    io.restart();
    if (io.poll() == 0) break;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(handler->handled));
  state.counters["acks_written"] = static_cast<double>(sink->frames);
  client->disconnect();
  sender.close();
  for (int round = 0; round < 100; ++round) {
    io.restart();
    if (io.poll() == 0) break;
  }
  pool.join();
}

void BM_IntakeOnLoop(benchmark::State& state) { run_intake(state, "ib"); }
void BM_IntakeSpawned(benchmark::State& state) { run_intake(state, "notification"); }

BENCHMARK(BM_RawFrameDecode)->Iterations(kChunks);
BENCHMARK(BM_IntakeOnLoop)->Name("BM_IntakeOnLoop/ib")->Iterations(kChunks);
BENCHMARK(BM_IntakeSpawned)->Name("BM_IntakeSpawned/notification")->Iterations(kChunks);

}  // namespace
