// Checkouts and loads of a session that another task has checked out wait
// their turn, in arrival order, until that checkout ends or the wait limit
// runs out. Time-outs come from a timer the test expires by hand.
#include "ferrule/ferrobase/src/store/signal_cache.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/ferrobase/src/store/tests/memory_key_store.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::store {
namespace {

using testing::make_record;
using testing::ManualWaitTimer;
using testing::MemoryKeyStore;
using testing::settle;
using testing::spawn;
using testing::stored_record;
using testing::tag_of;
using testing::Task;
using testkit::support::run_task;
using Grant = CacheResult<CheckoutGrant>;
using Loaded = CacheResult<std::shared_ptr<const SessionRecord>>;

constexpr std::chrono::milliseconds kLimit{1234};

class CheckoutWaitTest : public ::testing::Test {
 protected:
  asio::io_context io;
  MemoryKeyStore store;
  std::shared_ptr<ManualWaitTimer> timer = std::make_shared<ManualWaitTimer>();
  std::shared_ptr<SignalCache> cache = SignalCache::create(SignalCache::Options{
      .capacity = SignalCache::kDefaultCapacity, .checkout_wait_limit = kLimit, .wait_timer = timer});

  CheckoutGrant checkout(const std::string& a) { return run_task(io, cache->checkout_session(store, a)).value(); }
  std::size_t waiters() { return run_task(io, cache->stats()).session_waiters; }
};

TEST_F(CheckoutWaitTest, ManyCheckoutsOfOneAddressAllSucceedInArrivalOrder) {
  constexpr int kTasks = 20;
  store.sessions["a.0"] = stored_record(0);
  ASSERT_NE(run_task(io, cache->load_session(store, "a.0")).value(), nullptr);  // cached
  std::vector<int> order;
  std::vector<std::optional<bool>> done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    auto task = [](SignalCache* c, MemoryKeyStore* s, asio::io_context* ctx, std::vector<int>* seen,
                   int me) -> Task<bool> {
      auto grant = co_await c->checkout_session(*s, "a.0");
      if (!grant || !grant->record) co_return false;
      seen->push_back(me);
      const auto tag = tag_of(*grant->record);
      // Hold the session across a few turns of the loop so that the others
      // line up behind it.
      for (int turn = 0; turn < 3; ++turn) co_await asio::post(*ctx, asio::use_awaitable);
      const auto back = c->put_back("a.0", make_record(static_cast<std::uint8_t>(tag + 1)), grant->token);
      co_return back.kind == PutBackResult::Kind::Applied&& tag == me;
    };
    spawn(io, task(cache.get(), &store, &io, &order, i), done[static_cast<std::size_t>(i)]);
  }
  io.restart();
  io.run();
  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(done[static_cast<std::size_t>(i)], true) << "task " << i;
  EXPECT_EQ(tag_of(*run_task(io, cache->load_session(store, "a.0")).value()), kTasks);
  // Every wait was armed with the configured limit and ended by its hand-over.
  EXPECT_EQ(timer->limits(), std::vector<std::chrono::milliseconds>(kTasks - 1, kLimit));
  EXPECT_EQ(timer->pending(), 0u);
  EXPECT_EQ(waiters(), 0u);
}

// Tasks on several threads take turns on one session: never two holders at
// once, and no update lost (each put-back raises the tag by one).
TEST(CheckoutWaitThreads, TasksOnSeveralThreadsTakeTurnsWithoutLosingUpdates) {
  constexpr int kTasks = 8;
  constexpr int kRounds = 25;
  auto cache = SignalCache::create();
  MemoryKeyStore store;
  std::atomic<int> holders{0}, overlaps{0}, failures{0};
  {
    asio::thread_pool pool(4);
    for (int t = 0; t < kTasks; ++t) {
      asio::co_spawn(
          pool,
          [&]() -> Task<void> {
            auto executor = co_await asio::this_coro::executor;
            for (int i = 0; i < kRounds; ++i) {
              auto grant = co_await cache->checkout_session(store, "a.0");
              if (!grant) {
                ++failures;
                continue;
              }
              if (holders.fetch_add(1) != 0) ++overlaps;
              const int tag = grant->record ? tag_of(*grant->record) : 0;
              co_await asio::post(executor, asio::use_awaitable);
              holders.fetch_sub(1);
              if (cache->put_back("a.0", make_record(static_cast<std::uint8_t>(tag + 1)), grant->token)
                      .kind == PutBackResult::Kind::Rejected)
                ++failures;
            }
          },
          ferrule::ferrobase::support::log_stray_exception{"taker"});
    }
    pool.join();
  }
  asio::io_context io;
  run_task(io, cache->settle_put_backs());
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(tag_of(*run_task(io, cache->load_session(store, "a.0")).value()), kTasks * kRounds);
}

TEST_F(CheckoutWaitTest, WaitGivesUpAfterTheLimitWithAClearError) {
  store.sessions["a.0"] = stored_record(1);
  const auto held = checkout("a.0");
  std::optional<Grant> late_checkout;
  std::optional<Loaded> late_load;
  spawn(io, cache->checkout_session(store, "a.0"), late_checkout);
  spawn(io, cache->load_session(store, "a.0"), late_load);
  settle(io);
  ASSERT_FALSE(late_checkout.has_value());
  ASSERT_FALSE(late_load.has_value());
  EXPECT_EQ(waiters(), 2u);
  EXPECT_EQ(timer->limits(), (std::vector<std::chrono::milliseconds>{kLimit, kLimit}));

  EXPECT_EQ(timer->expire_all(), 2u);
  settle(io);
  ASSERT_TRUE(late_checkout.has_value());
  ASSERT_FALSE(late_checkout->has_value());
  EXPECT_EQ(late_checkout->error().code, SignalCacheErrorCode::CheckoutTimedOut);
  EXPECT_EQ(late_checkout->error().message(),
            "gave up after 1234 ms waiting for another task's checkout of the session");
  ASSERT_TRUE(late_load.has_value());
  ASSERT_FALSE(late_load->has_value());
  EXPECT_EQ(late_load->error().code, SignalCacheErrorCode::CheckoutTimedOut);
  EXPECT_EQ(waiters(), 0u);

  // The holder was not disturbed: its put-back applies, and the next
  // checkout gets that record at once.
  EXPECT_EQ(cache->put_back("a.0", make_record(2), held.token).kind, PutBackResult::Kind::Applied);
  EXPECT_EQ(tag_of(*checkout("a.0").record), 2);
}

TEST_F(CheckoutWaitTest, LoadDuringACheckoutSeesThePutBackRecord) {
  store.sessions["a.0"] = stored_record(1);
  const auto held = checkout("a.0");
  std::optional<Loaded> loaded;
  spawn(io, cache->load_session(store, "a.0"), loaded);
  settle(io);
  ASSERT_FALSE(loaded.has_value());
  // A probe does not wait: the session existed at checkout.
  EXPECT_TRUE(run_task(io, cache->contains_session(store, "a.0")).value());
  EXPECT_EQ(cache->put_back("a.0", make_record(2), held.token).kind, PutBackResult::Kind::Applied);
  settle(io);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  ASSERT_NE(loaded->value(), nullptr);
  EXPECT_EQ(tag_of(*loaded->value()), 2);
  EXPECT_EQ(timer->pending(), 0u);
}

TEST_F(CheckoutWaitTest, LoadsAndCheckoutsAreServedInArrivalOrder) {
  store.sessions["a.0"] = stored_record(1);
  const auto held = checkout("a.0");
  std::optional<Loaded> first_load, second_load;
  std::optional<Grant> next_checkout;
  spawn(io, cache->load_session(store, "a.0"), first_load);
  settle(io);
  spawn(io, cache->checkout_session(store, "a.0"), next_checkout);
  settle(io);
  spawn(io, cache->load_session(store, "a.0"), second_load);
  settle(io);
  EXPECT_EQ(waiters(), 3u);

  ASSERT_EQ(cache->put_back("a.0", make_record(2), held.token).kind, PutBackResult::Kind::Applied);
  settle(io);
  // The load ahead of the checkout reads the put-back record; the checkout
  // takes the session over; the load behind it waits for that checkout.
  ASSERT_TRUE(first_load && first_load->has_value());
  EXPECT_EQ(tag_of(*first_load->value()), 2);
  ASSERT_TRUE(next_checkout && next_checkout->has_value());
  EXPECT_EQ(tag_of(*next_checkout->value().record), 2);
  EXPECT_FALSE(second_load.has_value());

  ASSERT_EQ(cache->put_back("a.0", make_record(3), next_checkout->value().token).kind,
            PutBackResult::Kind::Applied);
  settle(io);
  ASSERT_TRUE(second_load && second_load->has_value());
  EXPECT_EQ(tag_of(*second_load->value()), 3);
}

TEST_F(CheckoutWaitTest, OverrideOrDeleteHandsTheSessionToTheNextWaiter) {
  struct Case {
    const char* name;
    bool del;
  };
  for (const Case c : {Case{"put_session", false}, Case{"delete_session", true}}) {
    cache = SignalCache::create(SignalCache::Options{.checkout_wait_limit = kLimit, .wait_timer = timer});
    store.sessions["a.0"] = stored_record(1);
    const auto held = checkout("a.0");
    std::optional<Grant> waiting;
    spawn(io, cache->checkout_session(store, "a.0"), waiting);
    settle(io);
    ASSERT_FALSE(waiting.has_value()) << c.name;
    if (c.del)
      run_task(io, cache->delete_session("a.0"));
    else
      run_task(io, cache->put_session("a.0", make_record(7)));
    settle(io);
    ASSERT_TRUE(waiting && waiting->has_value()) << c.name;
    EXPECT_EQ(waiting->value().record.has_value(), !c.del) << c.name;
    EXPECT_EQ(waiting->value().token.had_record, !c.del) << c.name;
    if (!c.del) {
      EXPECT_EQ(tag_of(*waiting->value().record), 7);
    }
    // The overridden holder's put-back is refused.
    EXPECT_EQ(cache->put_back("a.0", make_record(9), held.token).kind, PutBackResult::Kind::Rejected)
        << c.name;
  }
}

TEST_F(CheckoutWaitTest, QueuedPutBackHandsOverWhenItIsApplied) {
  store.sessions["a.0"] = stored_record(1);
  const auto held = checkout("a.0");
  std::optional<Grant> waiting;
  spawn(io, cache->checkout_session(store, "a.0"), waiting);
  settle(io);
  std::optional<ferrule::ferrobase::support::AsyncHold> busy;
  run_task(io, [&]() -> Task<void> { busy.emplace(co_await cache->lock()); }());
  const auto queued = cache->put_back("a.0", make_record(4), held.token);
  ASSERT_EQ(queued.kind, PutBackResult::Kind::Queued);
  settle(io);
  EXPECT_FALSE(waiting.has_value());
  busy.reset();
  run_task(io, cache->settle_put_backs());
  settle(io);
  EXPECT_TRUE(queued.completion->load());
  ASSERT_TRUE(waiting && waiting->has_value());
  EXPECT_EQ(tag_of(*waiting->value().record), 4);
}

// A put-back that finds the session lock busy is queued. Whoever holds the
// lock must apply it, and hand the session to the next waiter, when letting
// go, with nobody else touching the cache afterwards. The holder may leave
// after the put-back was queued, or in the instant between the put-back's
// failed try and its queuing (replayed through the test seam); in the real
// program the holder is typically a checkout that has just joined the line.
TEST_F(CheckoutWaitTest, QueuedPutBackIsAppliedWhenTheHolderLetsGo) {
  enum class HolderLeaves : std::uint8_t { AfterQueuing, JustBeforeQueuing };
  for (const auto leaves : {HolderLeaves::AfterQueuing, HolderLeaves::JustBeforeQueuing}) {
    SCOPED_TRACE(leaves == HolderLeaves::AfterQueuing ? "after queuing" : "just before queuing");
    std::optional<ferrule::ferrobase::support::AsyncHold> busy;
    cache = SignalCache::create(SignalCache::Options{
        .checkout_wait_limit = kLimit,
        .wait_timer = timer,
        .on_put_back_contended = [&busy, leaves] {
          if (leaves == HolderLeaves::JustBeforeQueuing) busy.reset();
        }});
    store.sessions["a.0"] = stored_record(1);
    const auto held = checkout("a.0");
    std::optional<Grant> waiting;
    spawn(io, cache->checkout_session(store, "a.0"), waiting);
    settle(io);
    ASSERT_FALSE(waiting.has_value());
    run_task(io, [&]() -> Task<void> { busy.emplace(co_await cache->lock()); }());

    const auto back = cache->put_back("a.0", make_record(4), held.token);
    ASSERT_EQ(back.kind, PutBackResult::Kind::Queued);
    busy.reset();
    settle(io);
    ASSERT_NE(back.completion, nullptr);
    EXPECT_TRUE(back.completion->load());
    ASSERT_TRUE(waiting && waiting->has_value());
    EXPECT_EQ(tag_of(*waiting->value().record), 4);
    EXPECT_EQ(waiters(), 0u);
  }
}

TEST_F(CheckoutWaitTest, WaiterThatGaveUpIsSkipped) {
  store.sessions["a.0"] = stored_record(1);
  const auto held = checkout("a.0");
  std::optional<Grant> first, second;
  spawn(io, cache->checkout_session(store, "a.0"), first);
  settle(io);
  spawn(io, cache->checkout_session(store, "a.0"), second);
  settle(io);
  ASSERT_TRUE(timer->expire(0));
  settle(io);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
  EXPECT_FALSE(second.has_value());
  ASSERT_EQ(cache->put_back("a.0", make_record(5), held.token).kind, PutBackResult::Kind::Applied);
  settle(io);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(tag_of(*second->value().record), 5);
}

TEST_F(CheckoutWaitTest, DiscardSendsWaitersBackToTheStore) {
  store.sessions["a.0"] = stored_record(1);
  const auto held = checkout("a.0");
  std::optional<Grant> waiting;
  spawn(io, cache->checkout_session(store, "a.0"), waiting);
  settle(io);
  run_task(io, cache->discard_unflushed());
  settle(io);
  // The waiter started over: the old holder's checkout belongs to the old
  // epoch, so it reads the stored record.
  ASSERT_TRUE(waiting && waiting->has_value());
  EXPECT_EQ(tag_of(*waiting->value().record), 1);
  EXPECT_EQ(cache->put_back("a.0", make_record(2), held.token).kind, PutBackResult::Kind::Rejected);
  EXPECT_EQ(waiters(), 0u);
}

TEST(CheckoutWaitDefaults, DefaultLimitIsThirtySeconds) {
  EXPECT_EQ(SignalCache::kDefaultCheckoutWaitLimit, std::chrono::seconds(30));
  EXPECT_EQ(SignalCache::Options{}.checkout_wait_limit, std::chrono::seconds(30));
}

}  // namespace
}  // namespace ferrule::ferrobase::store
