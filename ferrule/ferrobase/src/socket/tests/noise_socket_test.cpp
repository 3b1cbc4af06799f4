#include "ferrule/ferrobase/src/socket/noise_socket.h"

#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/socket/detail/sender_task.h"

namespace ferrobase::socket {
namespace {

using ferrobase_noise::AeadErrorKind;
using ferrobase_noise::Aes256GcmCipher;
using ferrobase_noise::Bytes;
using ferrobase_noise::ByteView;
using ferrobase_noise::kTagLength;
using ferrobase_noise::Nonce;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

bool starts_with(ByteView bytes, std::string_view marker) {
  return bytes.size() >= marker.size() && std::equal(marker.begin(), marker.end(), bytes.begin());
}

/// The real cipher, failing on plaintexts that start with "FAIL" and
/// throwing on those that start with "THROW".
class MarkedCipher final : public Aes256GcmCipher {
 public:
  explicit MarkedCipher(std::shared_ptr<const Aes256GcmCipher> inner) : inner_(std::move(inner)) {}

  std::expected<void, AeadErrorKind> seal_in_place(const Nonce& nonce, ByteView aad,
                                                   std::span<std::uint8_t> data,
                                                   std::span<std::uint8_t, kTagLength> tag) const override {
    if (starts_with(data, "FAIL")) return std::unexpected(AeadErrorKind::BackendFailed);
    return inner_->seal_in_place(nonce, aad, data, tag);
  }
  std::expected<void, AeadErrorKind> seal_to(const Nonce& nonce, ByteView aad, ByteView plaintext,
                                             std::span<std::uint8_t> out) const override {
    if (starts_with(plaintext, "THROW")) throw std::bad_alloc();
    if (starts_with(plaintext, "FAIL")) return std::unexpected(AeadErrorKind::BackendFailed);
    return inner_->seal_to(nonce, aad, plaintext, out);
  }
  std::expected<void, AeadErrorKind> open_in_place(
      const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
      std::span<const std::uint8_t, kTagLength> tag) const override {
    return inner_->open_in_place(nonce, aad, data, tag);
  }

 private:
  std::shared_ptr<const Aes256GcmCipher> inner_;
};

/// Records every write; fails the writes it is told to.
class FakeTransport final : public transport::Transport {
 public:
  ferrule_support::Task<std::expected<void, transport::TransportError>> send(SharedBytes data) override {
    ++send_calls;
    if (fail_writes) co_return std::unexpected(transport::TransportError{"broken pipe"});
    writes.push_back(std::move(data));
    co_return std::expected<void, transport::TransportError>{};
  }
  ferrule_support::Task<void> disconnect() override {
    ++disconnects;
    co_return;
  }

  std::vector<SharedBytes> writes;
  bool fail_writes = false;
  int send_calls = 0;
  int disconnects = 0;
};

class RecordingObserver final : public SentFrameObserver {
 public:
  explicit RecordingObserver(bool enabled) : enabled_(enabled) {}
  bool is_enabled() const override { return enabled_; }
  void on_frame_sent(SharedBytes plaintext) override { delivered.push_back(plaintext.to_vector()); }

  std::vector<Bytes> delivered;

 private:
  bool enabled_;
};

struct Outcome {
  std::string tag;
  std::expected<void, EncryptSendError> result;
};

class NoiseSocketTest : public ::testing::Test {
 protected:
  void start(NoiseSocketOptions options = {}) {
    const Bytes key(32, 0x5A);
    opener_ = ferrobase_noise::CryptoProvider::active().aes256_gcm_cipher(key).value();
    auto cipher = std::make_shared<MarkedCipher>(opener_);
    socket_ = std::make_unique<NoiseSocket>(NoiseSocketRuntime{ctx_.get_executor(), blocking_.get_executor()},
                                            transport_, cipher, opener_, std::move(options));
  }

  /// Starts one send; its outcome is recorded when it completes.
  void send(std::string tag, Bytes plaintext) {
    asio::co_spawn(
        ctx_,
        [](NoiseSocket* socket,
           SharedBytes bytes) -> ferrule_support::Task<std::expected<void, EncryptSendError>> {
          co_return co_await socket->send_frame(std::move(bytes));
        }(socket_.get(), SharedBytes(std::move(plaintext))),
        [this, tag = std::move(tag)](std::exception_ptr error, std::expected<void, EncryptSendError> result) {
          ASSERT_FALSE(error);
          outcomes_.push_back(Outcome{tag, std::move(result)});
        });
  }
  void send(std::string tag) { send(tag, bytes_of(tag)); }

  /// Runs handlers until `outcome_count` sends have completed.
  void run_until(std::size_t outcome_count) {
    while (outcomes_.size() < outcome_count) ctx_.run_one();
  }

  /// Releases the socket and runs until the sender task has ended.
  void close() {
    socket_.reset();
    work_.reset();
    ctx_.run();
  }

  /// The plaintexts of one write, opened with consecutive counters.
  std::vector<Bytes> open_write(std::size_t index) {
    std::vector<Bytes> plaintexts;
    ferrobase_noise::framing::FrameDecoder decoder;
    decoder.push(transport_->writes.at(index));
    while (auto frame = decoder.next_frame()) {
      auto opened = ferrobase_noise::open_with_counter(*opener_, next_counter_++, *frame);
      EXPECT_TRUE(opened) << "frame " << plaintexts.size() << " of write " << index;
      plaintexts.push_back(opened ? *opened : Bytes());
    }
    EXPECT_EQ(decoder.buffered(), 0u);
    return plaintexts;
  }

  std::vector<std::string> tags() const {
    std::vector<std::string> out;
    for (const auto& outcome : outcomes_) out.push_back(outcome.tag);
    return out;
  }

  asio::io_context ctx_;
  // Keeps run_one waiting for the blocking pool instead of returning.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{ctx_.get_executor()};
  asio::thread_pool blocking_{1};
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>();
  std::shared_ptr<const Aes256GcmCipher> opener_;
  std::unique_ptr<NoiseSocket> socket_;
  std::vector<Outcome> outcomes_;
  std::uint32_t next_counter_ = 0;
};

TEST_F(NoiseSocketTest, FramesUseConsecutiveCountersFromZero) {
  start();
  send("first");
  run_until(1);
  send("");
  run_until(2);
  close();
  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result);
  ASSERT_EQ(transport_->writes.size(), 2u);
  const auto& first = transport_->writes[0];
  EXPECT_EQ(first.size(), 3 + 5 + 16);
  EXPECT_EQ(first[2], 5 + 16);
  EXPECT_EQ(open_write(0), std::vector<Bytes>{bytes_of("first")});
  // An empty plaintext is the tag alone, under counter 1.
  EXPECT_EQ(transport_->writes[1][2], 16);
  EXPECT_EQ(open_write(1), std::vector<Bytes>{Bytes{}});
}

TEST_F(NoiseSocketTest, QueuedFramesShareOneWriteInOrder) {
  start();
  for (const char* tag : {"a", "b", "c", "d", "e"}) send(tag);
  run_until(5);
  close();
  EXPECT_EQ(tags(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(open_write(0),
            (std::vector<Bytes>{bytes_of("a"), bytes_of("b"), bytes_of("c"), bytes_of("d"), bytes_of("e")}));
}

TEST_F(NoiseSocketTest, FrameThatWouldOverfillTheWriteIsHeldOver) {
  start();
  for (char c = 'a'; c < 'f'; ++c) send(std::string(1, c), Bytes(16'000, static_cast<std::uint8_t>(c)));
  run_until(5);
  close();
  ASSERT_EQ(transport_->writes.size(), 2u);
  EXPECT_EQ(open_write(0).size(), 4u);  // 4 * 16,019 bytes fit into 65,536
  const auto second = open_write(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0][0], 'e');
}

TEST_F(NoiseSocketTest, LargeFramesGoThroughTheBlockingPoolWithTheSameLayout) {
  start();
  Bytes in_place(16'384, 1);
  Bytes pooled(16'385, 2);
  Bytes largest(100'000, 3);
  send("in place", in_place);
  run_until(1);
  send("pooled", pooled);
  run_until(2);
  send("largest", largest);
  run_until(3);
  close();
  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result) << outcome.tag;
  ASSERT_EQ(transport_->writes.size(), 3u);
  EXPECT_EQ(transport_->writes[0].size(), 3 + 16'384 + 16u);
  EXPECT_EQ(transport_->writes[1].size(), 3 + 16'385 + 16u);
  EXPECT_EQ(open_write(0), std::vector<Bytes>{in_place});
  EXPECT_EQ(open_write(1), std::vector<Bytes>{pooled});
  EXPECT_EQ(open_write(2), std::vector<Bytes>{largest});
}

TEST_F(NoiseSocketTest, SmallFramesAfterALargeOneJoinItsWrite) {
  start();
  send("big", Bytes(20'000, 7));
  send("small");
  run_until(2);
  close();
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(open_write(0), (std::vector<Bytes>{Bytes(20'000, 7), bytes_of("small")}));
}

TEST_F(NoiseSocketTest, CounterLimitRefusesEveryFrame) {
  start(NoiseSocketOptions{.first_counter = ferrobase_noise::kCounterLimit - 1});
  send("last");
  send("over");
  send("again");
  run_until(3);
  close();
  ASSERT_EQ(outcomes_.size(), 3u);
  EXPECT_TRUE(outcomes_[0].result);
  for (int i = 1; i < 3; ++i) {
    ASSERT_FALSE(outcomes_[i].result);
    const auto& error = outcomes_[i].result.error();
    EXPECT_EQ(error.kind(), EncryptSendErrorKind::Crypto);
    EXPECT_EQ(error.message(), "cryptography error");
    EXPECT_EQ(error.source_text(), "counter exhausted: nonce would be reused after 2^32 messages");
  }
  // Only the frame under the last usable counter was written.
  ASSERT_EQ(transport_->writes.size(), 1u);
  next_counter_ = ferrobase_noise::kCounterLimit - 1;
  EXPECT_EQ(open_write(0), std::vector<Bytes>{bytes_of("last")});
}

TEST_F(NoiseSocketTest, FailedFrameIsAnsweredAfterTheFramesBeforeIt) {
  start();
  send("one");
  send("FAIL two");
  send("three");
  run_until(3);
  close();
  EXPECT_EQ(tags(), (std::vector<std::string>{"one", "FAIL two", "three"}));
  EXPECT_TRUE(outcomes_[0].result);
  ASSERT_FALSE(outcomes_[1].result);
  EXPECT_EQ(outcomes_[1].result.error().kind(), EncryptSendErrorKind::Crypto);
  EXPECT_EQ(outcomes_[1].result.error().source_text(), "AES-GCM encryption failed");
  EXPECT_TRUE(outcomes_[2].result);
  // The failed frame used no counter; "three" follows in the next write.
  ASSERT_EQ(transport_->writes.size(), 2u);
  EXPECT_EQ(open_write(0), std::vector<Bytes>{bytes_of("one")});
  EXPECT_EQ(open_write(1), std::vector<Bytes>{bytes_of("three")});
}

TEST_F(NoiseSocketTest, FailedWritePoisonsTheSocket) {
  transport_->fail_writes = true;
  start();
  send("one");
  run_until(1);
  send("two");
  send("three");
  run_until(3);
  close();
  ASSERT_FALSE(outcomes_[0].result);
  const auto& failed = outcomes_[0].result.error();
  EXPECT_EQ(failed.kind(), EncryptSendErrorKind::Transport);
  EXPECT_EQ(failed.message(), "transport error");
  EXPECT_EQ(failed.source_text(), "broken pipe");
  EXPECT_EQ(failed.source().shared_failure, nullptr);
  for (int i = 1; i < 3; ++i) {
    ASSERT_FALSE(outcomes_[i].result);
    EXPECT_EQ(outcomes_[i].result.error().kind(), EncryptSendErrorKind::Poisoned);
    EXPECT_EQ(outcomes_[i].result.error().message(), "sender poisoned by an earlier transport failure");
    EXPECT_EQ(outcomes_[i].result.error().source_text(),
              "noise sender disabled after a transport failure; reconnect to rekey");
  }
  EXPECT_EQ(transport_->send_calls, 1);
  EXPECT_EQ(transport_->disconnects, 1);
}

TEST_F(NoiseSocketTest, FailedWriteOfSeveralFramesSharesOneFailure) {
  transport_->fail_writes = true;
  start();
  send("a");
  send("b");
  send("c");
  run_until(3);
  close();
  std::shared_ptr<const EncryptSendError> shared;
  for (const auto& outcome : outcomes_) {
    ASSERT_FALSE(outcome.result);
    const auto& error = outcome.result.error();
    EXPECT_EQ(error.kind(), EncryptSendErrorKind::Transport);
    ASSERT_NE(error.source().shared_failure, nullptr);
    if (!shared) shared = error.source().shared_failure;
    EXPECT_EQ(error.source().shared_failure, shared);
    EXPECT_EQ(error.source_text(), "transport error");
  }
  EXPECT_EQ(shared->kind(), EncryptSendErrorKind::Transport);
  EXPECT_EQ(shared->source_text(), "broken pipe");
  EXPECT_EQ(transport_->send_calls, 1);
}

TEST_F(NoiseSocketTest, EnabledObserverGetsEveryWrittenPlaintextOnce) {
  auto observer = std::make_shared<RecordingObserver>(true);
  start(NoiseSocketOptions{.observer = observer});
  send("a");
  send("FAIL b");
  send("c");
  run_until(3);
  send("d", Bytes(20'000, 4));
  run_until(4);
  close();
  EXPECT_EQ(observer->delivered, (std::vector<Bytes>{bytes_of("a"), bytes_of("c"), Bytes(20'000, 4)}));
}

TEST_F(NoiseSocketTest, DisabledObserverGetsNothing) {
  auto observer = std::make_shared<RecordingObserver>(false);
  start(NoiseSocketOptions{.observer = observer});
  send("a");
  run_until(1);
  close();
  EXPECT_TRUE(outcomes_[0].result);
  EXPECT_TRUE(observer->delivered.empty());
}

TEST_F(NoiseSocketTest, ActivityCountsFramesAndMarksTheFirstSend) {
  auto activity = std::make_shared<ConnectionActivity>();
  std::uint64_t now = 1'000;
  start(NoiseSocketOptions{.activity = activity, .clock = [&now] { return now; }});
  send("a");
  send("bb");
  run_until(2);
  now = 2'000;
  send("c");
  run_until(3);
  close();
  EXPECT_EQ(activity->frames_sent.load(), 3u);
  EXPECT_EQ(activity->bytes_sent.load(), (3 + 1 + 16) + (3 + 2 + 16) + (3 + 1 + 16u));
  EXPECT_EQ(activity->outbound_pending_since.load(), 1'001u);
}

TEST(MarkOutboundTest, KeepsTheFirstSendAfterTheLatestInbound) {
  struct Case {
    std::uint64_t inbound;
    std::uint64_t pending;
    std::uint64_t now;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {0, 0, 50, 51},                  // nothing set: mark now
      {0, 20, 50, 20},                 // no inbound yet, already marked: keep
      {30, 0, 50, 51},                 // inbound, nothing pending: mark
      {30, 20, 50, 51},                // pending mark older than the inbound one: renew
      {30, 30, 50, 51},                // same time as inbound: renew
      {30, 40, 50, 40},                // pending since after the inbound mark: keep
      {0, 0, UINT64_MAX, UINT64_MAX},  // saturates
  };
  for (const auto& c : cases) {
    ConnectionActivity activity;
    activity.last_inbound = c.inbound;
    activity.outbound_pending_since = c.pending;
    detail::mark_outbound(activity, [&c] { return c.now; });
    EXPECT_EQ(activity.outbound_pending_since.load(), c.expected) << c.inbound << " " << c.pending;
  }
}

TEST_F(NoiseSocketTest, ClosingStillWritesQueuedFrames) {
  start();
  send("a");
  send("b");
  send("c");
  // Let the three sends reach the queue, but not the sender task's turn.
  for (int i = 0; i < 4; ++i) ctx_.poll_one();
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_TRUE(transport_->writes.empty());
  close();
  ASSERT_EQ(outcomes_.size(), 3u);
  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result);
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(open_write(0).size(), 3u);
}

TEST_F(NoiseSocketTest, BlockingJobWithoutResultEndsTheSender) {
  start();
  auto poisoned_plaintext = bytes_of("THROW");
  poisoned_plaintext.resize(20'000, 't');
  send("THROW", poisoned_plaintext);
  run_until(1);
  ASSERT_FALSE(outcomes_[0].result);
  EXPECT_EQ(outcomes_[0].result.error().kind(), EncryptSendErrorKind::ChannelClosed);
  EXPECT_EQ(outcomes_[0].result.error().source_text(), "sender task channel closed unexpectedly");
  EXPECT_TRUE(socket_->is_sender_finished());
  send("later");
  run_until(2);
  ASSERT_FALSE(outcomes_[1].result);
  EXPECT_EQ(outcomes_[1].result.error().kind(), EncryptSendErrorKind::ChannelClosed);
  close();
  EXPECT_TRUE(transport_->writes.empty());
}

TEST(NoiseSocketStressTest, ConcurrentSendersKeepWireOrderAndLimits) {
  asio::thread_pool runtime(4);
  asio::thread_pool blocking(2);
  const Bytes key(32, 0x33);
  auto cipher = ferrobase_noise::CryptoProvider::active().aes256_gcm_cipher(key).value();
  auto transport = std::make_shared<FakeTransport>();
  auto socket = std::make_unique<NoiseSocket>(
      NoiseSocketRuntime{runtime.get_executor(), blocking.get_executor()}, transport, cipher, cipher);
  constexpr int kSenders = 8;
  constexpr int kFramesEach = 60;
  std::atomic<int> succeeded = 0;
  std::atomic<int> running = kSenders;
  std::promise<void> all_done;
  for (int s = 0; s < kSenders; ++s) {
    asio::co_spawn(
        runtime,
        [](NoiseSocket* socket, int s, std::atomic<int>* succeeded) -> ferrule_support::Task<void> {
          for (int i = 0; i < kFramesEach; ++i) {
            const auto size = static_cast<std::size_t>((s * 7919 + i * 104'729) % 30'000);
            Bytes plaintext(size, static_cast<std::uint8_t>(s));
            if (co_await socket->send_frame(SharedBytes(std::move(plaintext)))) ++*succeeded;
          }
        }(socket.get(), s, &succeeded),
        [&running, &all_done](std::exception_ptr error) {
          EXPECT_FALSE(error);
          if (--running == 0) all_done.set_value();
        });
  }
  all_done.get_future().wait();
  socket.reset();  // the sender task ends once the queue is empty
  runtime.join();
  blocking.join();
  EXPECT_EQ(succeeded.load(), kSenders * kFramesEach);
  // Every write is within the limits and all frames open in counter order.
  std::uint32_t counter = 0;
  for (const auto& write : transport->writes) {
    ferrobase_noise::framing::FrameDecoder decoder;
    decoder.push(write);
    std::size_t frames = 0;
    while (auto frame = decoder.next_frame()) {
      ++frames;
      EXPECT_TRUE(ferrobase_noise::open_with_counter(*cipher, counter++, *frame));
    }
    EXPECT_LE(frames, 16u);
    if (frames > 1) {
      EXPECT_LE(write.size(), 65'536u);
    }
  }
  EXPECT_EQ(counter, static_cast<std::uint32_t>(kSenders * kFramesEach));
}

}  // namespace
}  // namespace ferrobase::socket
