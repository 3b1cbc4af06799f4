#include "ferrule/ferrobase/src/socket/noise_socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/socket/detail/outbound_buffer.h"
#include "ferrule/ferrobase/src/socket/detail/sender_task.h"

namespace ferrule::ferrobase::socket {
namespace {

using ferrule::ferrobase::noise::AeadErrorKind;
using ferrule::ferrobase::noise::Aes256GcmCipher;
using ferrule::ferrobase::noise::Bytes;
using ferrule::ferrobase::noise::ByteView;
using ferrule::ferrobase::noise::kTagLength;
using ferrule::ferrobase::noise::Nonce;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

bool starts_with(ByteView bytes, std::string_view marker) {
  return bytes.size() >= marker.size() && std::equal(marker.begin(), marker.end(), bytes.begin());
}

/// Numbers the seals and writes of a test in the order they happen.
using EventSequence = std::atomic<int>;

/// Where (and when, in the test's event sequence) a frame of a given
/// plaintext size was sealed.
struct SealSite {
  std::size_t size = 0;
  std::thread::id thread;
  int sequence = 0;
};

/// The real cipher, failing on plaintexts that start with "FAIL" and
/// throwing on those that start with "THROW". Records the thread that sealed
/// each frame.
class MarkedCipher final : public Aes256GcmCipher {
 public:
  MarkedCipher(std::shared_ptr<const Aes256GcmCipher> inner, std::shared_ptr<EventSequence> sequence)
      : inner_(std::move(inner)), sequence_(std::move(sequence)) {}

  [[nodiscard]] std::vector<SealSite> seal_sites() const {
    const std::lock_guard lock(mutex_);
    return sites_;
  }

  /// Resolves once a frame starting with "HOLD" is being sealed (and posts
  /// a no-op to `notify`, so a thread running it looks again); that seal
  /// waits for release_hold(). One such frame per cipher.
  [[nodiscard]] std::future<void> hold_reached(asio::any_io_executor notify) {
    notify_ = std::move(notify);
    return reached_hold_.get_future();
  }
  /// Lets a held seal go on; later calls do nothing.
  void release_hold() {
    const std::lock_guard lock(mutex_);
    if (released_) return;
    released_ = true;
    hold_.set_value();
  }

  [[nodiscard]] std::expected<void, AeadErrorKind> seal_in_place(
      const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
      std::span<std::uint8_t, kTagLength> tag) const override {
    if (starts_with(data, "FAIL")) return std::unexpected(AeadErrorKind::BackendFailed);
    return inner_->seal_in_place(nonce, aad, data, tag);
  }
  [[nodiscard]] std::expected<void, AeadErrorKind> seal_to(const Nonce& nonce, ByteView aad,
                                                           ByteView plaintext,
                                                           std::span<std::uint8_t> out) const override {
    if (starts_with(plaintext, "THROW")) throw std::bad_alloc();
    if (starts_with(plaintext, "FAIL")) return std::unexpected(AeadErrorKind::BackendFailed);
    if (starts_with(plaintext, "HOLD")) {
      reached_hold_.set_value();
      // Wakes a test thread that runs the runtime until the hold is reached.
      if (notify_) asio::post(notify_, [] {});
      hold_.get_future().wait();
    }
    {
      const std::lock_guard lock(mutex_);
      sites_.push_back(SealSite{plaintext.size(), std::this_thread::get_id(), ++*sequence_});
    }
    return inner_->seal_to(nonce, aad, plaintext, out);
  }
  [[nodiscard]] std::expected<void, AeadErrorKind> open_in_place(
      const Nonce& nonce, ByteView aad, std::span<std::uint8_t> data,
      std::span<const std::uint8_t, kTagLength> tag) const override {
    return inner_->open_in_place(nonce, aad, data, tag);
  }

 private:
  std::shared_ptr<const Aes256GcmCipher> inner_;
  std::shared_ptr<EventSequence> sequence_;
  mutable std::mutex mutex_;
  mutable std::vector<SealSite> sites_;
  mutable std::promise<void> reached_hold_;
  asio::any_io_executor notify_;
  bool released_ = false;
  mutable std::promise<void> hold_;
};

/// Records every write; fails the writes it is told to.
class FakeTransport final : public transport::Transport {
 public:
  explicit FakeTransport(std::shared_ptr<EventSequence> events = std::make_shared<EventSequence>(0))
      : sequence(std::move(events)) {}

  ferrule::ferrobase::support::Task<std::expected<void, transport::TransportError>> send(SharedBytes data) override {
    ++send_calls;
    if (fail_writes) co_return std::unexpected(transport::TransportError{"broken pipe"});
    write_sequence.push_back(++*sequence);
    writes.push_back(std::move(data));
    co_return std::expected<void, transport::TransportError>{};
  }
  ferrule::ferrobase::support::Task<void> disconnect() override {
    ++disconnects;
    co_return;
  }

  std::shared_ptr<EventSequence> sequence;
  std::vector<SharedBytes> writes;
  std::vector<int> write_sequence;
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
  // A test that stopped early must not leave a pool thread held.
  ~NoiseSocketTest() override {
    if (cipher_) cipher_->release_hold();
  }

  /// Starts the socket; large frames are sealed on `blocking`, by default
  /// the fixture's pool.
  void start(NoiseSocketOptions options = {}, std::optional<asio::any_io_executor> blocking = std::nullopt,
             std::shared_ptr<transport::Transport> transport = nullptr) {
    const Bytes key(32, 0x5A);
    opener_ = ferrule::ferrobase::noise::CryptoProvider::active().aes256_gcm_cipher(key).value();
    cipher_ = std::make_shared<MarkedCipher>(opener_, events_);
    socket_ = std::make_unique<NoiseSocket>(
        NoiseSocketRuntime{ctx_.get_executor(), blocking.value_or(blocking_.get_executor())},
        transport ? std::move(transport) : transport_, cipher_, opener_, std::move(options));
  }

  /// Starts one send; its outcome is recorded when it completes.
  void send(std::string tag, Bytes plaintext) {
    asio::co_spawn(
        ctx_,
        [](NoiseSocket* socket,
           SharedBytes bytes) -> ferrule::ferrobase::support::Task<std::expected<void, EncryptSendError>> {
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
    ferrule::ferrobase::noise::framing::FrameDecoder decoder;
    decoder.push(transport_->writes.at(index));
    while (auto frame = decoder.next_frame()) {
      auto opened = ferrule::ferrobase::noise::open_with_counter(*opener_, next_counter_++, *frame);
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
  std::shared_ptr<EventSequence> events_ = std::make_shared<EventSequence>(0);
  std::shared_ptr<FakeTransport> transport_ = std::make_shared<FakeTransport>(events_);
  std::shared_ptr<const Aes256GcmCipher> opener_;
  std::shared_ptr<MarkedCipher> cipher_;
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

/// A frame as the server seals it: under the nonce of eight zero bytes and
/// the counter big-endian, spelled out here rather than built by the code
/// under test.
Bytes server_frame(const Aes256GcmCipher& cipher, std::uint32_t counter, std::string_view text) {
  Nonce nonce{};
  nonce[8] = static_cast<std::uint8_t>(counter >> 24);
  nonce[9] = static_cast<std::uint8_t>(counter >> 16);
  nonce[10] = static_cast<std::uint8_t>(counter >> 8);
  nonce[11] = static_cast<std::uint8_t>(counter);
  return cipher.seal_copy(nonce, {}, bytes_of(text)).value();
}

TEST_F(NoiseSocketTest, ReceivedFramesAreOpenedWithConsecutiveReadCounters) {
  start();
  const auto first = socket_->decrypt_frame(server_frame(*opener_, 0, "one"));
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(*first, bytes_of("one"));
  const auto second = socket_->decrypt_frame(server_frame(*opener_, 1, "two"));
  ASSERT_TRUE(second) << second.error().debug();
  EXPECT_EQ(*second, bytes_of("two"));
  const auto empty = socket_->decrypt_frame(server_frame(*opener_, 2, ""));
  ASSERT_TRUE(empty) << empty.error().debug();
  EXPECT_TRUE(empty->empty());
  close();
}

TEST_F(NoiseSocketTest, FailedFrameLeavesTheReadCounterWhereItWas) {
  using ferrule::ferrobase::noise::NoiseError;
  start();
  auto forged = server_frame(*opener_, 0, "forged");
  forged.back() ^= 0x01;
  const struct {
    const char* name;
    Bytes frame;
    AeadErrorKind kind;
  } failures[] = {
      {"tag does not match", forged, AeadErrorKind::AuthFailed},
      {"shorter than a tag", Bytes(kTagLength - 1, 0x00), AeadErrorKind::BadInput},
      {"sealed under the next counter", server_frame(*opener_, 1, "early"), AeadErrorKind::AuthFailed},
  };
  for (const auto& failure : failures) {
    const auto opened = socket_->decrypt_frame(failure.frame);
    ASSERT_FALSE(opened) << failure.name;
    EXPECT_EQ(opened.error().kind(), NoiseError::Kind::Decrypt) << failure.name;
    EXPECT_EQ(opened.error().aead_kind(), failure.kind) << failure.name;
  }
  const auto genuine = socket_->decrypt_frame(server_frame(*opener_, 0, "genuine"));
  ASSERT_TRUE(genuine) << "the failures used no counter: " << genuine.error().debug();
  EXPECT_EQ(*genuine, bytes_of("genuine"));
  close();
}

TEST_F(NoiseSocketTest, ReadCounterAtItsLimitRefusesEveryFrame) {
  using ferrule::ferrobase::noise::kCounterLimit;
  using ferrule::ferrobase::noise::NoiseError;
  start(NoiseSocketOptions{.first_read_counter = kCounterLimit - 1});
  const auto last = socket_->decrypt_frame(server_frame(*opener_, kCounterLimit - 1, "last"));
  ASSERT_TRUE(last) << "the counter below the limit is still usable";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto refused = socket_->decrypt_frame(server_frame(*opener_, kCounterLimit, "beyond"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), NoiseError::Kind::CounterExhausted) << "attempt " << attempt;
  }
  close();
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
  // 16,384 bytes were sealed on the runtime's thread (this one), the larger
  // frames on the blocking pool.
  const auto sites = cipher_->seal_sites();
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0].size, 16'384u);
  EXPECT_EQ(sites[0].thread, std::this_thread::get_id());
  EXPECT_EQ(sites[1].size, 16'385u);
  EXPECT_NE(sites[1].thread, std::this_thread::get_id());
  EXPECT_EQ(sites[2].size, 100'000u);
  EXPECT_NE(sites[2].thread, std::this_thread::get_id());
}

// A batch with large frames is sealed in one hop: every frame of it, small
// ones too, on the pool, and the frames after it in the same write.
TEST_F(NoiseSocketTest, BatchWithALargeFrameIsSealedTogetherOnThePool) {
  start();
  send("small first");
  send("large", Bytes(20'000, 5));
  send("small last");
  run_until(3);
  close();
  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result) << outcome.tag;
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(open_write(0),
            (std::vector<Bytes>{bytes_of("small first"), Bytes(20'000, 5), bytes_of("small last")}));
  const auto sites = cipher_->seal_sites();
  ASSERT_EQ(sites.size(), 3u);
  for (const auto& site : sites) {
    EXPECT_NE(site.thread, std::this_thread::get_id());
    EXPECT_EQ(site.thread, sites[0].thread);
  }
}

// Large frames queued together are sealed in one hop to the pool, then
// written write by write within the limits of a write.
TEST_F(NoiseSocketTest, QueuedLargeFramesAreSealedInOneHopAndWrittenWithinLimits) {
  start();
  std::vector<Bytes> plaintexts;
  for (std::uint8_t i = 0; i < 5; ++i) {
    plaintexts.emplace_back(30'000, i);
    send(std::to_string(i), plaintexts.back());
  }
  run_until(5);
  close();
  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result) << outcome.tag;
  // Two frames of 30,019 bytes fit into a write, a third does not.
  ASSERT_EQ(transport_->writes.size(), 3u);
  EXPECT_EQ(open_write(0), (std::vector<Bytes>{plaintexts[0], plaintexts[1]}));
  EXPECT_EQ(open_write(1), (std::vector<Bytes>{plaintexts[2], plaintexts[3]}));
  EXPECT_EQ(open_write(2), (std::vector<Bytes>{plaintexts[4]}));
  // One hop: every frame sealed by the same pool thread, in counter order.
  const auto sites = cipher_->seal_sites();
  ASSERT_EQ(sites.size(), 5u);
  for (const auto& site : sites) {
    EXPECT_NE(site.thread, std::this_thread::get_id());
    EXPECT_EQ(site.thread, sites[0].thread);
  }
  // Each write goes out once its own frames are sealed, never before.
  ASSERT_EQ(transport_->write_sequence.size(), 3u);
  EXPECT_GT(transport_->write_sequence[0], sites[1].sequence);
  EXPECT_GT(transport_->write_sequence[1], sites[3].sequence);
  EXPECT_GT(transport_->write_sequence[2], sites[4].sequence);
}

/// `head` followed by filler up to `length` bytes.
Bytes headed(std::string_view head, std::size_t length) {
  auto bytes = bytes_of(head);
  bytes.resize(length, '.');
  return bytes;
}

bool is_ready(const std::future<void>& future) {
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

/// Runs `ctx` until `done` holds; false when it does not within a generous
/// safety time (the awaited event never came).
template <class Done>
[[nodiscard]] bool run_while_not(asio::io_context& ctx, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    ctx.run_one_until(give_up);
  }
  return true;
}

// The first write of a burst goes out while the worker is still sealing the
// frames of the next one; every frame still reaches the wire in order, under
// consecutive counters.
TEST_F(NoiseSocketTest, BurstWritesGoOutWhileTheWorkerSealsTheNextFrames) {
  start();
  const std::vector<Bytes> plaintexts = {headed("a", 30'000), headed("b", 30'000), headed("HOLD c", 30'000),
                                         headed("d", 30'000), headed("e", 30'000)};
  auto holding = cipher_->hold_reached(ctx_.get_executor());
  for (std::size_t i = 0; i < plaintexts.size(); ++i) send(std::to_string(i), plaintexts[i]);
  ASSERT_TRUE(run_while_not(ctx_, [&] { return is_ready(holding); }));
  // The worker is stuck on the third frame; the first write (two frames)
  // still goes out and its callers are answered.
  ASSERT_TRUE(run_while_not(ctx_, [&] { return outcomes_.size() == 2; }));
  EXPECT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(cipher_->seal_sites().size(), 2u);
  cipher_->release_hold();
  run_until(5);
  close();
  EXPECT_EQ(tags(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result) << outcome.tag;
  ASSERT_EQ(transport_->writes.size(), 3u);
  EXPECT_EQ(open_write(0), (std::vector<Bytes>{plaintexts[0], plaintexts[1]}));
  EXPECT_EQ(open_write(1), (std::vector<Bytes>{plaintexts[2], plaintexts[3]}));
  EXPECT_EQ(open_write(2), std::vector<Bytes>{plaintexts[4]});
}

// A frame that fails on the worker after the burst's first write went out:
// the sealed frames of its write still go out, it is answered with its
// failure after them, and the frames behind it follow under the next
// counters.
TEST_F(NoiseSocketTest, FailureInsideAPipelinedBurstReachesItsCaller) {
  start();
  const std::vector<Bytes> plaintexts = {headed("a", 30'000), headed("b", 30'000), headed("HOLD c", 30'000),
                                         headed("FAIL d", 30'000), headed("e", 30'000)};
  auto holding = cipher_->hold_reached(ctx_.get_executor());
  for (std::size_t i = 0; i < plaintexts.size(); ++i) send(std::to_string(i), plaintexts[i]);
  ASSERT_TRUE(run_while_not(ctx_, [&] { return is_ready(holding); }));
  ASSERT_TRUE(run_while_not(ctx_, [&] { return transport_->writes.size() == 1; }));
  cipher_->release_hold();
  run_until(5);
  close();
  ASSERT_EQ(tags(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  for (const auto i : {0, 1, 2, 4}) EXPECT_TRUE(outcomes_[i].result) << i;
  ASSERT_FALSE(outcomes_[3].result);
  EXPECT_EQ(outcomes_[3].result.error().kind(), EncryptSendErrorKind::Crypto);
  EXPECT_EQ(outcomes_[3].result.error().source_text(), "AES-GCM encryption failed");
  ASSERT_EQ(transport_->writes.size(), 3u);
  EXPECT_EQ(open_write(0), (std::vector<Bytes>{plaintexts[0], plaintexts[1]}));
  EXPECT_EQ(open_write(1), std::vector<Bytes>{plaintexts[2]});
  EXPECT_EQ(open_write(2), std::vector<Bytes>{plaintexts[4]});  // counter 3: the failed frame used none
}

// A worker that ends without a result in the middle of a burst, after the
// burst's first write went out: that write stays out and answered, the
// sender ends, and the callers of the frames not written see the channel
// closed.
TEST_F(NoiseSocketTest, WorkerWithoutResultInsideABurstEndsTheSender) {
  start();
  auto holding = cipher_->hold_reached(ctx_.get_executor());
  send("a", headed("a", 30'000));
  send("b", headed("b", 30'000));
  send("HOLD c", headed("HOLD c", 30'000));
  send("THROW d", headed("THROW d", 30'000));
  ASSERT_TRUE(run_while_not(ctx_, [&] { return is_ready(holding); }));
  ASSERT_TRUE(run_while_not(ctx_, [&] { return outcomes_.size() == 2; }));
  cipher_->release_hold();
  run_until(4);
  EXPECT_TRUE(socket_->is_sender_finished());
  close();
  EXPECT_EQ(tags(), (std::vector<std::string>{"a", "b", "HOLD c", "THROW d"}));
  EXPECT_TRUE(outcomes_[0].result);
  EXPECT_TRUE(outcomes_[1].result);
  for (const auto i : {2, 3}) {
    ASSERT_FALSE(outcomes_[i].result) << i;
    EXPECT_EQ(outcomes_[i].result.error().kind(), EncryptSendErrorKind::ChannelClosed);
  }
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(open_write(0), (std::vector<Bytes>{headed("a", 30'000), headed("b", 30'000)}));
}

// The socket goes away while the worker seals a large frame: the frame is
// still written and answered, and the sender task then ends.
TEST_F(NoiseSocketTest, SocketReleasedWithAFrameOnTheWorkerStillWritesIt) {
  start();
  auto holding = cipher_->hold_reached(ctx_.get_executor());
  send("HOLD", headed("HOLD", 20'000));
  send("after", headed("after", 20'000));
  ASSERT_TRUE(run_while_not(ctx_, [&] { return is_ready(holding); }));
  socket_.reset();
  cipher_->release_hold();
  close();
  ASSERT_EQ(outcomes_.size(), 2u);
  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result) << outcome.tag;
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(open_write(0), (std::vector<Bytes>{headed("HOLD", 20'000), headed("after", 20'000)}));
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
  start(NoiseSocketOptions{.first_counter = ferrule::ferrobase::noise::kCounterLimit - 1});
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
  next_counter_ = ferrule::ferrobase::noise::kCounterLimit - 1;
  EXPECT_EQ(open_write(0), std::vector<Bytes>{bytes_of("last")});
}

TEST_F(NoiseSocketTest, FailedFrameIsAnsweredAfterTheFramesBeforeIt) {
  // The same batch sealed here (small frames) and on the pool (large ones).
  for (const std::size_t length : {std::size_t{10}, std::size_t{20'000}}) {
    SCOPED_TRACE(length);
    const auto plaintext = [length](std::string_view head) {
      auto bytes = bytes_of(head);
      bytes.resize(length, '.');
      return bytes;
    };
    transport_->writes.clear();
    outcomes_.clear();
    next_counter_ = 0;
    start();
    send("one", plaintext("one"));
    send("FAIL two", plaintext("FAIL two"));
    send("three", plaintext("three"));
    send("four", plaintext("four"));
    run_until(4);
    socket_.reset();
    EXPECT_EQ(tags(), (std::vector<std::string>{"one", "FAIL two", "three", "four"}));
    EXPECT_TRUE(outcomes_[0].result);
    ASSERT_FALSE(outcomes_[1].result);
    EXPECT_EQ(outcomes_[1].result.error().kind(), EncryptSendErrorKind::Crypto);
    EXPECT_EQ(outcomes_[1].result.error().source_text(), "AES-GCM encryption failed");
    EXPECT_TRUE(outcomes_[2].result);
    EXPECT_TRUE(outcomes_[3].result);
    // The failed frame used no counter; the frames behind it follow in the
    // next write, under the counters after "one".
    ASSERT_EQ(transport_->writes.size(), 2u);
    EXPECT_EQ(open_write(0), std::vector<Bytes>{plaintext("one")});
    EXPECT_EQ(open_write(1), (std::vector<Bytes>{plaintext("three"), plaintext("four")}));
  }
  close();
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
  EXPECT_EQ(activity->first_send.load(), 1'001u);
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
    activity.first_send = c.pending;
    detail::mark_outbound(activity, [&c] { return c.now; });
    EXPECT_EQ(activity.first_send.load(), c.expected) << c.inbound << " " << c.pending;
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

TEST_F(NoiseSocketTest, PoolJobThatNeverRunsEndsTheSender) {
  std::optional<asio::thread_pool> pool(1);
  start({}, pool->get_executor());
  pool->stop();
  pool->join();
  send("large", Bytes(20'000, 1));
  ctx_.poll();
  EXPECT_TRUE(outcomes_.empty());
  pool.reset();  // the queued job is destroyed without running
  run_until(1);
  ASSERT_FALSE(outcomes_[0].result);
  EXPECT_EQ(outcomes_[0].result.error().kind(), EncryptSendErrorKind::ChannelClosed);
  EXPECT_TRUE(socket_->is_sender_finished());
  close();
  EXPECT_TRUE(transport_->writes.empty());
}

// A pool that takes its time: the sender stops looking for the result and
// sleeps; the worker's result, when it comes, wakes it, and the burst is
// written whole and in order.
TEST_F(NoiseSocketTest, BatchTakenLateByThePoolWakesTheSleepingSender) {
  asio::io_context pool;
  start({}, pool.get_executor());
  send("small first");
  send("large", Bytes(20'000, 1));
  send("small after");
  // Runs the runtime until nothing is ready: the sender has handed the batch
  // over and is asleep, waiting for the worker. (It looks for the result
  // between a few dozen turns of the runtime first; a sender that never gave
  // up would turn forever.)
  int turns = 0;
  while (ctx_.poll_one() > 0) ASSERT_LT(++turns, 200'000) << "the sender never went to sleep";
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_TRUE(transport_->writes.empty());
  EXPECT_TRUE(cipher_->seal_sites().empty());
  // The worker runs now (on this thread), seals the whole batch and wakes
  // the sender.
  EXPECT_EQ(pool.poll_one(), 1u);
  run_until(3);
  close();
  EXPECT_EQ(tags(), (std::vector<std::string>{"small first", "large", "small after"}));
  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result) << outcome.tag;
  ASSERT_EQ(transport_->writes.size(), 1u);
  EXPECT_EQ(open_write(0), (std::vector<Bytes>{bytes_of("small first"), Bytes(20'000, 1), bytes_of("small after")}));
  EXPECT_EQ(cipher_->seal_sites().size(), 3u);
}

/// Copies every write and lets go of it at once, as a real transport does
/// once the bytes are on their way; records where each write's bytes were.
class ReleasingTransport final : public transport::Transport {
 public:
  ferrule::ferrobase::support::Task<std::expected<void, transport::TransportError>> send(SharedBytes data) override {
    addresses.push_back(data.data());
    writes.push_back(SharedBytes::copy_of(data));
    co_return std::expected<void, transport::TransportError>{};
  }
  ferrule::ferrobase::support::Task<void> disconnect() override { co_return; }

  std::vector<const std::uint8_t*> addresses;
  std::vector<SharedBytes> writes;
};

TEST_F(NoiseSocketTest, OutboundBufferIsReusedOnceTheTransportLetsGo) {
  auto releasing = std::make_shared<ReleasingTransport>();
  start({}, std::nullopt, releasing);
  const std::vector<Bytes> plaintexts = {Bytes(65'536, 1), bytes_of("a"), Bytes(20'000, 2), Bytes(65'536, 3),
                                         bytes_of("b")};
  for (std::size_t i = 0; i < plaintexts.size(); ++i) {
    send(std::to_string(i), plaintexts[i]);
    run_until(i + 1);
  }
  // A frame far beyond what a socket keeps: its room is given back once the
  // sender is idle, and the next writes share the new storage again.
  send("huge", Bytes(300'000, 4));
  run_until(plaintexts.size() + 1);
  send("c");
  run_until(plaintexts.size() + 2);
  send("d");
  run_until(plaintexts.size() + 3);
  close();

  for (const auto& outcome : outcomes_) EXPECT_TRUE(outcome.result) << outcome.tag;
  ASSERT_EQ(releasing->addresses.size(), plaintexts.size() + 3);
  for (std::size_t i = 1; i < plaintexts.size(); ++i) {
    EXPECT_EQ(releasing->addresses[i], releasing->addresses[0]) << "write " << i;
  }
  const auto after_huge = plaintexts.size() + 1;
  EXPECT_NE(releasing->addresses[after_huge], releasing->addresses[0]);
  EXPECT_EQ(releasing->addresses[after_huge + 1], releasing->addresses[after_huge]);
  // Every write still carried the right frames.
  transport_->writes = releasing->writes;
  for (std::size_t i = 0; i < plaintexts.size(); ++i)
    EXPECT_EQ(open_write(i), std::vector<Bytes>{plaintexts[i]});
  EXPECT_EQ(open_write(plaintexts.size()), std::vector<Bytes>{Bytes(300'000, 4)});
  EXPECT_EQ(open_write(after_huge), std::vector<Bytes>{bytes_of("c")});
  EXPECT_EQ(open_write(after_huge + 1), std::vector<Bytes>{bytes_of("d")});
}

TEST(OutboundBufferTest, HeldViewIsNeverWrittenOver) {
  detail::OutboundBuffer buffer(16);
  buffer.start_batch();
  buffer.reserve(3);
  std::ranges::fill(buffer.extend(3), 'x');
  const auto held = buffer.take();
  buffer.start_batch();  // the view is still held: new storage
  buffer.reserve(3);
  std::ranges::fill(buffer.extend(3), 'y');
  EXPECT_EQ(held, bytes_of("xxx"));
  EXPECT_EQ(buffer.take(), bytes_of("yyy"));

  const auto* storage = buffer.storage()->data();
  buffer.start_batch();  // nothing held: the same storage, its room kept
  EXPECT_EQ(buffer.storage()->data(), storage);
  EXPECT_EQ(buffer.capacity(), 16u);
  buffer.reserve(40);  // growth keeps what was written
  EXPECT_GE(buffer.capacity(), 40u);
}

/// Sends from `senders` tasks at once on a 4-thread runtime, each frame's
/// plaintext starting with its sender and index; `size_of(sender, index)`
/// (at least 3) decides its length. Checks that every frame arrives once,
/// each sender's frames in its order, and that the peer opens all of them
/// under consecutive counters with its own cipher.
void expect_concurrent_sends_in_counter_order(int senders, int frames_each,
                                              std::size_t (*size_of)(int sender, int index)) {
  asio::thread_pool runtime(4);
  asio::thread_pool blocking(2);
  const Bytes key(32, 0x33);
  auto cipher = ferrule::ferrobase::noise::CryptoProvider::active().aes256_gcm_cipher(key).value();
  auto peer = ferrule::ferrobase::noise::CryptoProvider::active().aes256_gcm_cipher(key).value();
  auto transport = std::make_shared<FakeTransport>();
  auto socket = std::make_unique<NoiseSocket>(
      NoiseSocketRuntime{runtime.get_executor(), blocking.get_executor()}, transport, cipher, cipher);
  std::atomic<int> succeeded = 0;
  std::atomic<int> running = senders;
  std::promise<void> all_done;
  for (int s = 0; s < senders; ++s) {
    asio::co_spawn(
        runtime,
        [](NoiseSocket* target, int sender, int count, std::size_t (*length)(int, int),
           std::atomic<int>* successes) -> ferrule::ferrobase::support::Task<void> {
          for (int i = 0; i < count; ++i) {
            Bytes plaintext(length(sender, i), static_cast<std::uint8_t>(i));
            plaintext[0] = static_cast<std::uint8_t>(sender);
            plaintext[1] = static_cast<std::uint8_t>(i >> 8);
            plaintext[2] = static_cast<std::uint8_t>(i);
            if (co_await target->send_frame(SharedBytes(std::move(plaintext)))) ++*successes;
          }
        }(socket.get(), s, frames_each, size_of, &succeeded),
        [&running, &all_done](std::exception_ptr error) {
          EXPECT_FALSE(error);
          if (--running == 0) all_done.set_value();
        });
  }
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  socket.reset();  // the sender task ends once the queue is empty
  runtime.join();
  blocking.join();
  EXPECT_EQ(succeeded.load(), senders * frames_each);

  std::uint32_t counter = 0;
  std::vector<int> next_index(static_cast<std::size_t>(senders), 0);
  for (const auto& write : transport->writes) {
    ferrule::ferrobase::noise::framing::FrameDecoder decoder;
    decoder.push(write);
    std::size_t frames = 0;
    while (auto frame = decoder.next_frame()) {
      ++frames;
      auto opened = ferrule::ferrobase::noise::open_with_counter(*peer, counter++, *frame);
      ASSERT_TRUE(opened) << "counter " << counter - 1;
      ASSERT_GE(opened->size(), 3u);
      const auto sender = static_cast<std::size_t>((*opened)[0]);
      const int index = ((*opened)[1] << 8) | (*opened)[2];
      ASSERT_LT(sender, next_index.size());
      EXPECT_EQ(index, next_index[sender]++) << "sender " << sender;
      EXPECT_EQ(opened->size(), size_of(static_cast<int>(sender), index));
    }
    EXPECT_LE(frames, 16u);
    if (frames > 1) {
      EXPECT_LE(write.size(), 65'536u);
    }
  }
  EXPECT_EQ(counter, static_cast<std::uint32_t>(senders * frames_each));
  for (const int sent : next_index) EXPECT_EQ(sent, frames_each);
}

TEST(NoiseSocketStressTest, ConcurrentSendersKeepWireOrderAndLimits) {
  expect_concurrent_sends_in_counter_order(8, 60, [](int sender, int index) {
    return 3 + static_cast<std::size_t>((sender * 7919 + index * 104'729) % 30'000);
  });
}

TEST(NoiseSocketStressTest, ConcurrentLargeSendsArriveInCounterOrder) {
  expect_concurrent_sends_in_counter_order(8, 40, [](int sender, int index) {
    return 16'385 + static_cast<std::size_t>((sender * 7919 + index * 104'729) % 60'000);
  });
}

}  // namespace
}  // namespace ferrule::ferrobase::socket
