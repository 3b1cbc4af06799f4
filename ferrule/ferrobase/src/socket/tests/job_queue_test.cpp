#include "ferrule/ferrobase/src/socket/detail/job_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ferrule/ferrobase/src/socket/detail/reply_slot.h"

namespace ferrule::ferrobase::socket::detail {
namespace {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::support::Task;

/// A job whose plaintext is `tag`; its reply goes to `slot` when given.
SendJob job_of(const std::string& tag, std::shared_ptr<ReplySlot> slot = nullptr) {
  return SendJob{SharedBytes(Bytes(tag.begin(), tag.end())), ReplySender(std::move(slot))};
}

std::string tag_of(const SendJob& job) {
  return std::string(job.plaintext.begin(), job.plaintext.end());
}

class JobQueueTest : public ::testing::Test {
 protected:
  /// Starts a waiting push of `tag`; its outcome lands in pushed_[index].
  void push_later(const std::string& tag, std::size_t index) {
    pushed_.resize(std::max(pushed_.size(), index + 1));
    asio::co_spawn(
        ctx_, [](JobQueue* target, SendJob job) -> Task<bool> { co_return co_await target->push(std::move(job)); }(
                  &queue_, job_of(tag)),
        [this, index](std::exception_ptr error, bool queued) {
          ASSERT_FALSE(error);
          pushed_[index] = queued;
        });
    ctx_.poll();
  }

  void fill() {
    for (int i = 0; i < 8; ++i) {
      auto job = job_of(std::to_string(i));
      ASSERT_EQ(queue_.try_push(job), PushResult::Queued);
    }
  }

  asio::io_context ctx_;
  JobQueue queue_{8};
  std::vector<std::optional<bool>> pushed_;
};

TEST_F(JobQueueTest, NinthPushWaitsUntilTheConsumerTakesOne) {
  fill();
  auto refused = job_of("refused");
  EXPECT_EQ(queue_.try_push(refused), PushResult::Full);
  EXPECT_EQ(tag_of(refused), "refused") << "a job that was not queued is left as it was";
  push_later("8", 0);
  EXPECT_FALSE(pushed_[0].has_value()) << "the ninth push waits while eight are queued";
  auto first = queue_.try_pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(tag_of(*first), "0");
  ctx_.poll();
  ASSERT_TRUE(pushed_[0].has_value());
  EXPECT_TRUE(*pushed_[0]);
  for (int i = 1; i <= 8; ++i) {
    auto next = queue_.try_pop();
    ASSERT_TRUE(next) << i;
    EXPECT_EQ(tag_of(*next), std::to_string(i));
  }
  EXPECT_TRUE(queue_.empty());
}

TEST_F(JobQueueTest, WaitingProducersEnterInTheirOrderBeforeNewOnes) {
  fill();
  push_later("w1", 0);
  push_later("w2", 1);
  (void)queue_.try_pop();
  // Room for one: the first waiting producer takes it; a new push does not
  // overtake the second one.
  auto newcomer = job_of("new");
  EXPECT_EQ(queue_.try_push(newcomer), PushResult::Full);
  (void)queue_.try_pop();
  ctx_.poll();
  ASSERT_TRUE(pushed_[0] && pushed_[1]);
  std::vector<std::string> order;
  while (auto job = queue_.try_pop()) order.push_back(tag_of(*job));
  EXPECT_EQ(order, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "w1", "w2"}));
}

TEST_F(JobQueueTest, ClosedProducersStillDeliverWhatIsQueuedAndRefuseWaitingOnes) {
  fill();
  push_later("waiting", 0);
  queue_.close_producers();
  ctx_.poll();
  ASSERT_TRUE(pushed_[0].has_value());
  EXPECT_FALSE(*pushed_[0]);
  auto late = job_of("late");
  EXPECT_EQ(queue_.try_push(late), PushResult::Closed);
  std::vector<std::string> drained;
  bool ended = false;
  asio::co_spawn(
      ctx_,
      [](JobQueue* source, std::vector<std::string>* out) -> Task<void> {
        while (auto job = co_await source->pop()) out->push_back(tag_of(*job));
      }(&queue_, &drained),
      [&ended](std::exception_ptr error) {
        EXPECT_FALSE(error);
        ended = true;
      });
  ctx_.restart();  // the refused push was its last work
  ctx_.run();
  EXPECT_TRUE(ended);
  EXPECT_EQ(drained, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(JobQueueTest, ClosedConsumerClosesTheRepliesOfQueuedJobs) {
  auto slot = std::make_shared<ReplySlot>();
  auto job = job_of("queued", slot);
  ASSERT_EQ(queue_.try_push(job), PushResult::Queued);
  EXPECT_FALSE(slot->is_done());
  queue_.close_consumer();
  EXPECT_TRUE(slot->is_done());
  EXPECT_FALSE(slot->take().has_value()) << "closed without an answer";
  auto later = job_of("later");
  EXPECT_EQ(queue_.try_push(later), PushResult::Closed);
  EXPECT_TRUE(queue_.empty());
}

// A consumer waiting on its runtime is woken by producers on other threads;
// every job arrives once and each producer's jobs in order.
TEST_F(JobQueueTest, ProducersOnOtherThreadsWakeTheWaitingConsumer) {
  constexpr int kProducers = 3;
  constexpr int kJobsEach = 500;
  std::vector<std::string> received;
  asio::co_spawn(
      ctx_,
      [](JobQueue* source, std::vector<std::string>* out) -> Task<void> {
        while (auto job = co_await source->pop()) out->push_back(tag_of(*job));
      }(&queue_, &received),
      [](std::exception_ptr error) { EXPECT_FALSE(error); });
  asio::io_context producers_ctx;
  auto guard = asio::make_work_guard(producers_ctx);
  std::vector<std::thread> threads;
  std::atomic<int> finished = 0;
  for (int p = 0; p < kProducers; ++p) {
    asio::co_spawn(
        producers_ctx,
        [](JobQueue* target, int producer) -> Task<void> {
          for (int i = 0; i < kJobsEach; ++i) {
            const bool queued = co_await target->push(job_of(std::to_string(producer) + ":" + std::to_string(i)));
            EXPECT_TRUE(queued);
          }
        }(&queue_, p),
        [this, &finished, &guard](std::exception_ptr error) {
          EXPECT_FALSE(error);
          if (++finished == kProducers) {
            queue_.close_producers();
            guard.reset();
          }
        });
  }
  for (int t = 0; t < 2; ++t) threads.emplace_back([&producers_ctx] { producers_ctx.run(); });
  ctx_.run();  // ends once the producers closed and everything is drained
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kProducers * kJobsEach));
  std::vector<int> next(kProducers, 0);
  for (const auto& tag : received) {
    const auto colon = tag.find(':');
    const int producer = std::stoi(tag.substr(0, colon));
    EXPECT_EQ(std::stoi(tag.substr(colon + 1)), next[producer]++) << "producer " << producer;
  }
}

TEST(ReplySlotTest, AnswerGivenBeforeTheWaitIsTakenWithoutWaiting) {
  auto slot = std::make_shared<ReplySlot>();
  ReplySender sender(slot);
  sender.send(std::unexpected(EncryptSendError::poisoned()));
  ASSERT_TRUE(slot->is_done());
  auto reply = slot->take();
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(reply->error().kind(), EncryptSendErrorKind::Poisoned);
}

TEST(ReplySlotTest, SenderReleasedUnansweredClosesTheSlotEmpty) {
  auto slot = std::make_shared<ReplySlot>();
  { ReplySender sender(slot); }
  ASSERT_TRUE(slot->is_done());
  EXPECT_FALSE(slot->take().has_value());
}

// Answers from another thread race the waiter's look and its park; every
// waiter resumes exactly once with its own answer.
TEST(ReplySlotTest, AnswersFromAnotherThreadResumeTheWaiter) {
  constexpr int kRounds = 2'000;
  asio::io_context ctx;
  std::promise<void> all_done;
  std::atomic<int> answered_ok = 0;
  std::vector<std::shared_ptr<ReplySlot>> slots;
  for (int i = 0; i < kRounds; ++i) slots.push_back(std::make_shared<ReplySlot>());
  std::vector<ReplySender> senders;
  for (const auto& slot : slots) senders.emplace_back(slot);
  asio::co_spawn(
      ctx,
      [](std::vector<std::shared_ptr<ReplySlot>>* all, std::atomic<int>* ok) -> Task<void> {
        for (const auto& slot : *all) {
          if (!slot->is_done()) co_await slot->wait();
          auto reply = slot->take();
          if (reply && reply->has_value()) ++*ok;
        }
      }(&slots, &answered_ok),
      [&all_done](std::exception_ptr error) {
        EXPECT_FALSE(error);
        all_done.set_value();
      });
  std::thread answering([&senders] {
    for (auto& sender : senders) sender.send({});
  });
  auto done = all_done.get_future();
  ctx.run();  // returns once the waiter has taken every answer
  answering.join();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answered_ok.load(), kRounds);
}

}  // namespace
}  // namespace ferrule::ferrobase::socket::detail
