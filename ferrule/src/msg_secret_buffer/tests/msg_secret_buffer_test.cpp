// Tests of the message-secret buffer: the merge and capacity rules, the
// writer's batches, back-pressure on full maps, failed writes kept and
// retried under virtual time, close and write-through, the commit write,
// and pushes abandoned while they wait.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"
#include "ferrule/src/msg_secret_buffer/tests/fake_secret_store.h"
#include "testkit/support/log_capture.h"

namespace ferrule::msg_secret_buffer {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::runtime::AsioRuntime;
using ferrule::ferrobase::runtime::Event;
using testing::FakeSecretStore;
using ::testing::HasSubstr;

SecretEntry buffer_entry(const std::string& id, std::uint8_t fill = 1, std::int64_t expires_at = 100,
                         std::int64_t message_ts = 10, const std::string& sender = "222@u.zaravuzu.net") {
  SecretEntry entry;
  entry.chat = std::make_shared<const std::string>("111@u.zaravuzu.net");
  entry.sender = std::make_shared<const std::string>(sender);
  entry.msg_id = id;
  entry.secret.fill(fill);
  entry.expires_at = expires_at;
  entry.message_ts = message_ts;
  return entry;
}

class MsgSecretBufferTest : public ::testing::Test {
 protected:
  void TearDown() override {
    buffer_.reset();
    clock_.advance(600s, [&] { settle(); });
    settle();
  }
  void settle() {
    io_.restart();
    io_.poll();
  }
  void advance(ferrule::ferrobase::runtime::Duration d) {
    settle();
    clock_.advance(d, [&] { settle(); });
    settle();
  }
  /// Starts `task`; the flag turns true when it has finished.
  std::shared_ptr<bool> start(Task<void> task) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(
        io_,
        [](Task<void> inner, std::shared_ptr<bool> flag) -> Task<void> {
          co_await std::move(inner);
          *flag = true;
        }(std::move(task), done),
        ferrule::ferrobase::support::log_stray_exception("buffer test"));
    settle();
    return done;
  }
  template <class T>
  std::shared_ptr<std::optional<T>> start_value(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(
        io_,
        [](Task<T> inner, std::shared_ptr<std::optional<T>> slot) -> Task<void> {
          slot->emplace(co_await std::move(inner));
        }(std::move(task), out),
        ferrule::ferrobase::support::log_stray_exception("buffer test"));
    settle();
    return out;
  }
  void make_buffer(std::size_t capacity) {
    buffer_ = MsgSecretBuffer::create(store_, runtime_, BufferOptions{.capacity = capacity});
  }

  asio::io_context io_;
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<AsioRuntime> runtime_ =
      std::make_shared<AsioRuntime>(io_.get_executor(), clock_, io_.get_executor());
  std::shared_ptr<FakeSecretStore> store_ = std::make_shared<FakeSecretStore>();
  std::shared_ptr<MsgSecretBuffer> buffer_ = MsgSecretBuffer::create(store_, runtime_);
};

TEST(MsgSecretMerge, ZeroDeadlineWinsAndTimesTakeTheLarger) {
  const struct {
    std::int64_t old_exp, new_exp, old_ts, new_ts, exp, ts;
  } cases[] = {
      {100, 0, 5, 3, 0, 5},
      {0, 100, 1000, 0, 0, 1000},
      {100, 200, 0, 1000, 200, 1000},
      {300, 200, 7, 7, 300, 7},
  };
  for (const auto& c : cases) {
    const SecretEntry merged =
        merge_entries(buffer_entry("A", 1, c.old_exp, c.old_ts), buffer_entry("A", 2, c.new_exp, c.new_ts));
    EXPECT_EQ(merged.expires_at, c.exp);
    EXPECT_EQ(merged.message_ts, c.ts);
    EXPECT_EQ(merged.secret[0], 2);  // the newer secret
  }
}

TEST_F(MsgSecretBufferTest, EnqueueCapacityRules) {
  make_buffer(2);
  auto a = buffer_entry("A");
  auto b = buffer_entry("B");
  auto c = buffer_entry("C");
  auto a2 = buffer_entry("A", 9, 0, 1000);
  EXPECT_EQ(buffer_->enqueue(a, 2), EnqueueOutcome::Accepted);
  EXPECT_EQ(buffer_->enqueue(b, 2), EnqueueOutcome::AcceptedFull);
  EXPECT_EQ(buffer_->enqueue(c, 2), EnqueueOutcome::Full);
  EXPECT_EQ(c.msg_id, "C");  // handed back untouched
  EXPECT_EQ(c.secret[0], 1);
  EXPECT_EQ(buffer_->enqueue(a2, 2), EnqueueOutcome::Accepted);  // a merge even when full
  EXPECT_EQ(buffer_->enqueue(c, MsgSecretBuffer::kUnlimited), EnqueueOutcome::Accepted);
  EXPECT_EQ(buffer_->size(), 3U);

  const auto hit = buffer_->lookup("111@u.zaravuzu.net", "222@u.zaravuzu.net", "A");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->secret[0], 9);
  EXPECT_EQ(hit->message_ts, 1000);
  EXPECT_FALSE(buffer_->lookup("111@u.zaravuzu.net", "333@u.zaravuzu.net", "A").has_value());
}

TEST_F(MsgSecretBufferTest, PushesAreWrittenInOneBatchAndLeaveTheBuffer) {
  std::vector<SecretEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back(buffer_entry("M" + std::to_string(i)));
  entries.push_back(buffer_entry("M0", 3, 0, 50));  // merged in memory
  const auto pushed = start(buffer_->push_many(std::move(entries)));
  settle();
  EXPECT_TRUE(*pushed);
  ASSERT_EQ(store_->write_sizes, (std::vector<std::size_t>{5}));
  EXPECT_EQ(buffer_->size(), 0U);
  EXPECT_FALSE(buffer_->lookup("111@u.zaravuzu.net", "222@u.zaravuzu.net", "M0").has_value());
  const auto& row = store_->rows.at({"111@u.zaravuzu.net", "222@u.zaravuzu.net", "M0"});
  EXPECT_EQ(row.secret[0], 3);
  EXPECT_EQ(row.expires_at, 0);
  EXPECT_EQ(row.message_ts, 50);

  const auto empty = start(buffer_->push_many({}));
  EXPECT_TRUE(*empty);
  EXPECT_EQ(store_->write_sizes.size(), 1U);
}

TEST_F(MsgSecretBufferTest, FullBufferMakesPushersWaitForADrain) {
  make_buffer(3);
  store_->gate = std::make_shared<Event>(io_.get_executor());
  const auto first = start(buffer_->push_many({buffer_entry("A"), buffer_entry("B")}));
  EXPECT_TRUE(*first);  // below capacity: done at once, the write waits at the gate
  EXPECT_EQ(store_->waiting_at_gate, 1);

  // The entry that fills the map waits for the next drain.
  const auto filler = start(buffer_->push(buffer_entry("C")));
  EXPECT_FALSE(*filler);
  // A new key finds the map full and waits too; a merge of a present key does not.
  const auto blocked = start(buffer_->push(buffer_entry("D")));
  EXPECT_FALSE(*blocked);
  const auto merge = start(buffer_->push(buffer_entry("A", 7)));
  EXPECT_TRUE(*merge);
  EXPECT_EQ(buffer_->size(), 3U);

  auto gate = std::move(store_->gate);
  gate->fire();
  settle();
  EXPECT_TRUE(*filler);
  EXPECT_TRUE(*blocked);
  EXPECT_EQ(buffer_->size(), 0U);
  // The merged A was replaced while its batch was written: written again by the next batch.
  const auto& row = store_->rows.at({"111@u.zaravuzu.net", "222@u.zaravuzu.net", "A"});
  EXPECT_EQ(row.secret[0], 7);
  EXPECT_TRUE(store_->has("111@u.zaravuzu.net", "222@u.zaravuzu.net", "D"));
  EXPECT_LE(buffer_->size(), buffer_->capacity());
}

TEST_F(MsgSecretBufferTest, FailedWritesKeepTheEntriesAndAreRetriedWithGrowingPauses) {
  store_->fail_next_writes = 3;
  const auto pushed = start(buffer_->push(buffer_entry("A")));
  EXPECT_TRUE(*pushed);
  EXPECT_EQ(store_->write_sizes.size(), 1U);
  // Still readable from memory: nothing was dropped.
  EXPECT_TRUE(buffer_->lookup("111@u.zaravuzu.net", "222@u.zaravuzu.net", "A").has_value());

  advance(999ms);
  EXPECT_EQ(store_->write_sizes.size(), 1U);
  advance(1ms);  // first retry after 1 s
  EXPECT_EQ(store_->write_sizes.size(), 2U);
  advance(2s);  // then 2 s
  EXPECT_EQ(store_->write_sizes.size(), 3U);
  EXPECT_EQ(buffer_->size(), 1U);
  advance(4s);  // then 4 s: this one succeeds
  EXPECT_EQ(store_->write_sizes.size(), 4U);
  EXPECT_EQ(buffer_->size(), 0U);
  EXPECT_TRUE(store_->has("111@u.zaravuzu.net", "222@u.zaravuzu.net", "A"));
  EXPECT_EQ(buffer_->failed_writes(), 3U);
  // No more writes once the buffer is empty.
  advance(120s);
  EXPECT_EQ(store_->write_sizes.size(), 4U);
}

TEST_F(MsgSecretBufferTest, RetryPausesAreCapped) {
  buffer_ = MsgSecretBuffer::create(store_, runtime_,
                                    BufferOptions{.first_retry_delay = 1s, .max_retry_delay = 4s});
  store_->fail_next_writes = 6;
  (void)start(buffer_->push(buffer_entry("A")));
  // Pauses 1, 2, 4, 4, 4, 4 s: six failures and one success within 19 s.
  advance(18s);
  EXPECT_EQ(store_->write_sizes.size(), 6U);
  advance(1s);
  EXPECT_EQ(store_->write_sizes.size(), 7U);
  EXPECT_EQ(buffer_->size(), 0U);
}

TEST_F(MsgSecretBufferTest, CloseWritesWhatIsLeftAndLaterPushesWriteThrough) {
  store_->gate = std::make_shared<Event>(io_.get_executor());
  (void)start(buffer_->push(buffer_entry("A")));
  const auto closed = start_value(buffer_->close());
  EXPECT_FALSE(closed->has_value());
  auto gate = std::move(store_->gate);
  gate->fire();
  settle();
  ASSERT_TRUE(closed->has_value());
  EXPECT_TRUE(**closed);
  EXPECT_TRUE(store_->has("111@u.zaravuzu.net", "222@u.zaravuzu.net", "A"));
  EXPECT_TRUE(buffer_->is_closed());

  const std::size_t writes = store_->write_sizes.size();
  const auto later = start(buffer_->push(buffer_entry("B")));
  EXPECT_TRUE(*later);
  EXPECT_EQ(store_->write_sizes.size(), writes + 1);
  EXPECT_TRUE(store_->has("111@u.zaravuzu.net", "222@u.zaravuzu.net", "B"));
}

TEST_F(MsgSecretBufferTest, DisconnectStepClosesAndWrites) {
  store_->gate = std::make_shared<Event>(io_.get_executor());
  (void)start(buffer_->push(buffer_entry("A")));
  auto step = close_on_disconnect(buffer_);
  const auto done = start(step());
  EXPECT_FALSE(*done);
  auto gate = std::move(store_->gate);
  gate->fire();
  settle();
  EXPECT_TRUE(*done);
  EXPECT_TRUE(buffer_->is_closed());
  EXPECT_TRUE(store_->has("111@u.zaravuzu.net", "222@u.zaravuzu.net", "A"));
}

TEST_F(MsgSecretBufferTest, CloseMakesABoundedNumberOfAttempts) {
  testkit::support::LogCapture log("ferrule::msg_secret_buffer");
  store_->fail_next_writes = 100;
  store_->gate = std::make_shared<Event>(io_.get_executor());
  (void)start(buffer_->push(buffer_entry("A")));
  const auto closed = start_value(buffer_->close());
  auto gate = std::move(store_->gate);
  gate->fire();
  advance(1s);
  advance(2s);
  ASSERT_TRUE(closed->has_value());
  EXPECT_FALSE(**closed);
  // The writer's one attempt and close's three.
  EXPECT_EQ(store_->write_sizes.size(), 4U);
  EXPECT_EQ(buffer_->size(), 1U);
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("could not be written at close")));
  advance(600s);
  EXPECT_EQ(store_->write_sizes.size(), 4U);  // no writer after close
}

TEST_F(MsgSecretBufferTest, PersistNowWritesTheBatchWithTheBufferOrReportsTheFailure) {
  store_->gate = std::make_shared<Event>(io_.get_executor());
  (void)start(buffer_->push(buffer_entry("BUF")));
  auto gate = std::move(store_->gate);  // the writer's batch waits at the gate: make it fail
  store_->fail_next_writes = 2;
  gate->fire();
  settle();
  ASSERT_EQ(buffer_->size(), 1U);

  auto failed = start_value(buffer_->persist_now({buffer_entry("MSG")}));
  ASSERT_TRUE(failed->has_value());
  ASSERT_FALSE(failed->value().has_value());
  EXPECT_THAT(failed->value().error(), HasSubstr("failed to persist messageSecrets: "));
  EXPECT_EQ(buffer_->size(), 1U);
  EXPECT_FALSE(store_->has("111@u.zaravuzu.net", "222@u.zaravuzu.net", "MSG"));

  auto written = start_value(buffer_->persist_now({buffer_entry("MSG")}));
  ASSERT_TRUE(written->has_value());
  EXPECT_TRUE(written->value().has_value());
  EXPECT_EQ(store_->write_sizes.back(), 2U);  // one call: the batch's entry and the buffered one
  EXPECT_TRUE(store_->has("111@u.zaravuzu.net", "222@u.zaravuzu.net", "MSG"));
  EXPECT_TRUE(store_->has("111@u.zaravuzu.net", "222@u.zaravuzu.net", "BUF"));
  EXPECT_EQ(buffer_->size(), 0U);
}

TEST_F(MsgSecretBufferTest, AbandonedPushForceBuffersWhatItHeld) {
  const struct {
    std::size_t extra;
    const char* text;
  } cases[] = {
      {3, "force-buffered 3 entries past the high-water mark"},
      {1, "force-buffered 1 entry past the high-water mark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testkit::support::LogCapture log("ferrule::msg_secret_buffer");
    store_ = std::make_shared<FakeSecretStore>();
    make_buffer(2);
    store_->gate = std::make_shared<Event>(io_.get_executor());
    (void)start(buffer_->push_many({buffer_entry("A"), buffer_entry("B")}));
    std::vector<SecretEntry> more;
    for (std::size_t i = 0; i < c.extra; ++i) more.push_back(buffer_entry("X" + std::to_string(i)));
    const auto abandoned = start_value(ferrule::ferrobase::runtime::with_timeout(runtime_, 1s, buffer_->push_many(std::move(more))));
    EXPECT_FALSE(abandoned->has_value());
    advance(1s);
    ASSERT_TRUE(abandoned->has_value());
    EXPECT_FALSE(**abandoned);  // timed out
    EXPECT_EQ(buffer_->size(), 2 + c.extra);
    EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr(c.text)));
    auto gate = std::move(store_->gate);
    gate->fire();
    settle();
    EXPECT_EQ(buffer_->size(), 0U);
    EXPECT_EQ(store_->rows.size(), 2 + c.extra);
  }
}

}  // namespace
}  // namespace ferrule::msg_secret_buffer
