// The handshake's transport steps: the first frame with and without the
// edge-routing pre-intro, and the wait for the next frame under a manual
// clock (split frames, two frames in one chunk, events that end the wait,
// the 20-second limit, the largest handshake frame).
#include "ferrule/ferrobase/src/handshake/handshake_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::handshake {
namespace {

using namespace std::chrono_literals;
using support::Task;
using testkit::support::LogCapture;
using testkit::support::run_task;
using ::testing::Contains;

/// A transport that keeps what is sent, or refuses to send.
class RecordingTransport final : public transport::Transport {
 public:
  Task<std::expected<void, transport::TransportError>> send(SharedBytes data) override {
    if (refuse) co_return std::unexpected(transport::TransportError{"Socket is closed"});
    sent.emplace_back(data.begin(), data.end());
    co_return std::expected<void, transport::TransportError>{};
  }
  Task<void> disconnect() override { co_return; }

  bool refuse = false;
  std::vector<Bytes> sent;
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const Bytes kPlainIntro = {'Z', 'U', 0x06, 0x03};

/// Captures the runner's lines, debug ones included.
class RunnerLog : public LogCapture {
 public:
  RunnerLog() : LogCapture("ferrobase::handshake::runner") {
    support::logger_for("ferrobase::handshake::runner")->set_level(spdlog::level::debug);
  }
};

TEST(SendClientHello, PlainIntroThenTheFramedHelloInOneSend) {
  const auto transport = std::make_shared<RecordingTransport>();
  const auto sent = run_task(send_client_hello(transport, Bytes{0xAA, 0xBB}, std::nullopt));
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(transport->sent[0], concat({kPlainIntro, {0x00, 0x00, 0x02, 0xAA, 0xBB}}));
}

TEST(SendClientHello, RoutingInfoGoesInThePreIntro) {
  RunnerLog log;
  const auto transport = std::make_shared<RecordingTransport>();
  const auto sent = run_task(send_client_hello(transport, Bytes{0x01}, Bytes{7, 8, 9}));
  ASSERT_TRUE(sent.has_value());
  ASSERT_EQ(transport->sent.size(), 1u);
  EXPECT_EQ(transport->sent[0], concat({{'E', 'D', 0x00, 0x01, 0x00, 0x00, 0x03, 7, 8, 9}, kPlainIntro,
                                        {0x00, 0x00, 0x01, 0x01}}));
  EXPECT_THAT(log.lines(), Contains("debug Sending edge routing pre-intro for optimized reconnection"));
}

TEST(SendClientHello, RoutingInfoAtAndPastTheThreeByteLimit) {
  RunnerLog log;
  const auto transport = std::make_shared<RecordingTransport>();
  const std::size_t largest = 16'777'215;
  ASSERT_TRUE(run_task(send_client_hello(transport, Bytes{0x01}, Bytes(largest, 0x5A))).has_value());
  ASSERT_TRUE(run_task(send_client_hello(transport, Bytes{0x01}, Bytes(largest + 1, 0x5A))).has_value());
  ASSERT_EQ(transport->sent.size(), 2u);
  const auto& with = transport->sent[0];
  ASSERT_EQ(with.size(), 7 + largest + 4 + 4);
  EXPECT_EQ(Bytes(with.begin(), with.begin() + 7), (Bytes{'E', 'D', 0x00, 0x01, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Bytes(with.end() - 8, with.end()), concat({kPlainIntro, {0x00, 0x00, 0x01, 0x01}}));
  EXPECT_EQ(transport->sent[1], concat({kPlainIntro, {0x00, 0x00, 0x01, 0x01}}));
  EXPECT_THAT(log.lines(), Contains("warning Edge routing info provided but not used (possibly too large)"));
}

TEST(SendClientHello, SendFailureAndOversizedHelloAreTransportErrors) {
  const auto refusing = std::make_shared<RecordingTransport>();
  refusing->refuse = true;
  const auto failed = run_task(send_client_hello(refusing, Bytes{0x01}, std::nullopt));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), HandshakeError::Kind::TransportFailed);
  EXPECT_EQ(failed.error().message(), "Transport error: Socket is closed");

  const auto transport = std::make_shared<RecordingTransport>();
  const auto too_long = run_task(send_client_hello(transport, Bytes(16'777'216, 0), std::nullopt));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "Transport error: Frame is too large (max: 16777216, got: 16777216)");
  EXPECT_TRUE(transport->sent.empty());
}

/// A connection's event channel, a decoder and a manual clock; the test
/// feeds events and moves the time.
class ReceiveFrame : public ::testing::Test {
 protected:
  ReceiveFrame() {
    auto channel = run_task(io_, transport::make_event_channel(transport::kEventCapacity));
    sender_ = std::move(channel.first);
    events_ = std::move(channel.second);
  }

  using Result = std::expected<SharedBytes, HandshakeError>;

  /// Starts one receive_frame; the result appears once it finishes.
  std::shared_ptr<std::optional<Result>> start() {
    auto out = std::make_shared<std::optional<Result>>();
    asio::co_spawn(io_, keep(receive_frame(clock_, events_, decoder_), out),
                   support::log_stray_exception{"receive_frame test"});
    settle();
    return out;
  }
  static Task<void> keep(Task<Result> task, std::shared_ptr<std::optional<Result>> out) {
    out->emplace(co_await std::move(task));
  }

  void settle() {
    io_.restart();
    io_.poll();
  }
  void push(transport::TransportEvent event) {
    ASSERT_TRUE(sender_.try_send(std::move(event)));
    settle();
  }
  static transport::TransportEvent data(Bytes bytes) { return transport::DataReceived{SharedBytes(std::move(bytes))}; }
  static Bytes payload(const Result& result) { return Bytes(result->begin(), result->end()); }

  asio::io_context io_;
  std::shared_ptr<support::ManualClock> clock_ = std::make_shared<support::ManualClock>();  // before io_ goes
  transport::EventSender sender_;
  transport::EventReceiver events_;
  noise::framing::FrameDecoder decoder_;
};

TEST_F(ReceiveFrame, AFrameSplitOverSeveralChunksIsReturnedOnceComplete) {
  const auto result = start();
  push(transport::Connected{});
  push(data({0x00, 0x00}));
  push(data({0x03, 0x0A}));
  EXPECT_FALSE(result->has_value());
  push(data({0x0B, 0x0C}));
  ASSERT_TRUE(result->has_value());
  ASSERT_TRUE(result->value().has_value());
  EXPECT_EQ(payload(**result), (Bytes{0x0A, 0x0B, 0x0C}));
}

TEST_F(ReceiveFrame, TwoFramesInOneChunkGiveTheSecondToTheNextCallAtOnce) {
  const auto first = start();
  push(data({0x00, 0x00, 0x01, 0x11, 0x00, 0x00, 0x02, 0x22, 0x33}));
  ASSERT_TRUE(first->has_value() && first->value().has_value());
  EXPECT_EQ(payload(**first), (Bytes{0x11}));
  const auto second = start();
  ASSERT_TRUE(second->has_value() && second->value().has_value());
  EXPECT_EQ(payload(**second), (Bytes{0x22, 0x33}));
}

TEST_F(ReceiveFrame, EventsThatEndTheWait) {
  RunnerLog log;
  const auto disconnected = start();
  push(transport::Disconnected{transport::StreamEnded{}});
  ASSERT_TRUE(disconnected->has_value());
  ASSERT_FALSE(disconnected->value().has_value());
  EXPECT_EQ(disconnected->value().error().kind(), HandshakeError::Kind::Disconnected);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_THAT(log.lines().front(), ::testing::StartsWith("debug Transport disconnected during handshake: "));

  const auto closed = start();
  sender_.close();
  settle();
  ASSERT_TRUE(closed->has_value());
  ASSERT_FALSE(closed->value().has_value());
  EXPECT_EQ(closed->value().error().kind(), HandshakeError::Kind::EventStreamClosed);
}

TEST_F(ReceiveFrame, NoCompleteFrameWithinTwentySecondsIsATimeout) {
  const auto result = start();
  push(transport::Connected{});
  push(data({0x00, 0x00, 0x05, 0x01}));
  clock_->advance(kHandshakeFrameTimeout - 1ns, [&] { settle(); });
  EXPECT_FALSE(result->has_value());
  clock_->advance(1ns, [&] { settle(); });
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE(result->value().has_value());
  EXPECT_EQ(result->value().error().kind(), HandshakeError::Kind::Timeout);
  EXPECT_EQ(result->value().error().message(), "Timed out waiting for handshake response");
}

TEST_F(ReceiveFrame, DataQueuedBeforeTheCallIsReadWithoutMovingTheClock) {
  push(data({0x00, 0x00, 0x01, 0x42}));
  const auto result = start();
  ASSERT_TRUE(result->has_value() && result->value().has_value());
  EXPECT_EQ(payload(**result), (Bytes{0x42}));
  EXPECT_EQ(clock_->pending_waits(), 0u);
}

TEST_F(ReceiveFrame, AFrameOverTheHandshakeLimitIsRefusedBeforeItIsBuffered) {
  const auto result = start();
  // Announces the largest length the prefix can carry, then keeps sending.
  push(data({0xFF, 0xFF, 0xFF}));
  const Bytes chunk(16'384, 0xAB);
  std::size_t sent = 0;
  while (!result->has_value() && sent < 1'000'000) {
    push(data(chunk));
    sent += chunk.size();
  }
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE(result->value().has_value());
  const auto& error = result->value().error();
  ASSERT_EQ(error.kind(), HandshakeError::Kind::Core);
  EXPECT_EQ(error.core_error()->kind(), noise::HandshakeError::Kind::UnexpectedDataLength);
  EXPECT_LE(sent, kMaxHandshakeFrameLength + chunk.size());
}

TEST_F(ReceiveFrame, AFrameOfExactlyTheLimitIsAccepted) {
  const auto result = start();
  Bytes frame = {0x01, 0x00, 0x00};  // 65,536
  frame.resize(3 + kMaxHandshakeFrameLength, 0x5C);
  push(data(std::move(frame)));
  ASSERT_TRUE(result->has_value());
  ASSERT_TRUE(result->value().has_value()) << result->value().error().message();
  EXPECT_EQ(result->value()->size(), kMaxHandshakeFrameLength);
}

}  // namespace
}  // namespace ferrule::ferrobase::handshake
