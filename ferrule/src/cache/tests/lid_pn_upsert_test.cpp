// The mapping cache's own operations: which of two competing pairs each
// direction keeps, the contact hashes, the record of stored pairs, the log
// of changed keys, the journal, the start-up load, and concurrent writers
// and readers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/cache/tests/fake_cache_store.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

namespace ops = lid_pn_cache;
using testkit::support::run_task;
using UpTask = ferrule::ferrobase::support::Task<void>;
using ferrule::ferrobase::store_backend::LidPnMappingEntry;

constexpr std::uint64_t kUpMax = std::numeric_limits<std::uint64_t>::max();

LidPnEntry up_entry(std::string lid, std::string pn, std::int64_t created,
                    LearningSource source = LearningSource::Usync) {
  return LidPnEntry{std::make_shared<const std::string>(std::move(lid)),
                    std::make_shared<const std::string>(std::move(pn)), created, source};
}

std::shared_ptr<LidPnCache> up_cache() {
  return new_lid_pn_caches({.max_entries = kUnbounded, .duration = {}}, nullptr);
}

/// Runs one update under the write lock, as callers must.
UpTask up_apply(const LidPnCache& cache, LidPnEntry entry, bool journal = true) {
  auto held = co_await cache.lock();
  co_await ops::upsert(cache, std::move(entry), journal);
}

template <class T>
T up_run(ferrule::ferrobase::support::Task<T> task) {
  return run_task(std::move(task));
}

TEST(LidPnContactHash, IsTheFirstThreeMd5BytesOfTheTextAndSuffix) {
  // Reference values: MD5 over the text followed by "ZU_ADD_NOTIF".
  EXPECT_EQ(ops::contact_hash("15551234567"), 5101244u);
  EXPECT_EQ(ops::contact_hash("123456789012345"), 11885117u);
  EXPECT_EQ(ops::contact_hash(""), 15577728u);
}

TEST(LidPnConstruction, ChangeLogRecordsOnlyForMemoryTables) {
  struct Case {
    const char* name;
    LidPnCacheSettings settings;
    bool store;
    std::uint64_t first_seq;
  };
  const Case cases[] = {
      {"unbounded memory", {kUnbounded, std::nullopt}, false, 0},
      {"bounded memory", {}, false, 0},
      {"idle memory", {kUnbounded, CacheDuration{5, 0}}, false, 0},
      {"store", {kUnbounded, std::nullopt}, true, kUpMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = new_lid_pn_caches(c.settings, c.store ? std::make_shared<testing::FakeStore>() : nullptr);
    EXPECT_EQ(cache->change_log().last_seq(), c.first_seq);
    EXPECT_EQ(cache->by_contact_hash().backend(), TypedCacheBackend::Memory);
    EXPECT_EQ(cache->persisted_pairs().backend(), TypedCacheBackend::Memory);
    EXPECT_EQ(cache->by_lid().backend(), c.store ? TypedCacheBackend::Store : TypedCacheBackend::Memory);
    up_run(up_apply(*cache, up_entry("1", "2", 1)));
    EXPECT_EQ(cache->change_log().size(), c.store ? 0u : 2u);
    EXPECT_EQ(cache->change_log().last_seq(), c.store ? kUpMax : 1u);
    EXPECT_EQ(cache->change_log().writers(), 0u);
  }
}

TEST(LidPnUpsert, LookupsAnswerBothDirectionsAndTheContactHashes) {
  auto cache = up_cache();
  run_task([&]() -> UpTask {
    EXPECT_FALSE(co_await ops::lid_for_phone(*cache, "15551234567"));
    co_await up_apply(*cache, up_entry("100200300", "15551234567", 10, LearningSource::PeerPnMessage));
    const auto lid = co_await ops::lid_for_phone(*cache, "15551234567");
    EXPECT_TRUE(lid && lid->view() == "100200300");
    EXPECT_EQ(co_await ops::phone_for_lid(*cache, "100200300"), "15551234567");
    const auto by_lid = co_await ops::entry_for(*cache, "100200300", true);
    const auto by_pn = co_await ops::entry_for(*cache, "15551234567", false);
    EXPECT_TRUE(by_lid && by_lid == by_pn) << "one shared entry object for both directions";
    EXPECT_EQ(by_lid->learning_source, LearningSource::PeerPnMessage);
    EXPECT_FALSE(co_await ops::entry_for(*cache, "15551234567", true));
    EXPECT_EQ(co_await ops::lid_for_contact_hash(*cache, 5101244u), "100200300");
    EXPECT_EQ(co_await ops::lid_for_contact_hash(*cache, *ops::contact_hash("100200300")), "100200300");
    EXPECT_FALSE(co_await ops::lid_for_contact_hash(*cache, 1u));
  }());
}

TEST(LidPnUpsert, ThePhoneDirectionTakesOnlyAPairThatIsNotOlder) {
  struct Case {
    const char* name;
    std::int64_t second_created;
    bool phone_moves;
  };
  const Case cases[] = {
      {"newer", 20, true}, {"equal", 10, true}, {"older", 5, false}, {"time zero", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = up_cache();
    run_task([&]() -> UpTask {
      co_await up_apply(*cache, up_entry("L1", "P", 10));
      co_await cache->mark_persisted("P", std::make_shared<const std::string>("L1"));
      EXPECT_TRUE(co_await ops::is_settled_pair(*cache, "P", "L1"));
      co_await up_apply(*cache, up_entry("L2", "P", c.second_created));

      const auto lid = co_await ops::lid_for_phone(*cache, "P");
      EXPECT_EQ(lid->view(), c.phone_moves ? "L2" : "L1");
      EXPECT_EQ(co_await ops::phone_for_lid(*cache, "L2"), "P");
      EXPECT_EQ(co_await ops::phone_for_lid(*cache, "L1"), "P") << "the old LID's entry stays";
      EXPECT_EQ(co_await ops::lid_for_contact_hash(*cache, *ops::contact_hash("P")),
                c.phone_moves ? "L2" : "L1");
      EXPECT_EQ(co_await ops::is_settled_pair(*cache, "P", "L1"), !c.phone_moves);
    }());
  }
}

TEST(LidPnUpsert, ChangesAreLoggedWithOneSequenceAndARepeatIsNot) {
  auto cache = up_cache();
  auto& log = cache->change_log();
  const std::vector<std::string> p_keys{"P"};
  const std::vector<std::string> q_keys{"Q"};
  const std::vector<std::string> l1_keys{"L1"};
  run_task([&]() -> UpTask {
    co_await up_apply(*cache, up_entry("L1", "P", 10));
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(log.last_seq(), 1u);
    const auto before = log.snapshot();
    // The same pair again, at any time: no record, but the LID direction
    // takes the new entry object.
    co_await up_apply(*cache, up_entry("L1", "P", 3, LearningSource::Pairing));
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(log.last_seq(), 1u);
    EXPECT_EQ(log.writers(), 0u);
    const auto entry = co_await ops::entry_for_lid(*cache, "L1");
    EXPECT_EQ(entry->created_at, 3);
    EXPECT_EQ(entry->learning_source, LearningSource::Pairing);
    EXPECT_TRUE(log.unchanged_since(before, p_keys));

    // L1 moves to Q: four keys (L1, Q, the old LID of Q: none, the old
    // phone of L1: P) -> three records, all with sequence 2.
    co_await up_apply(*cache, up_entry("L1", "Q", 20));
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(log.last_seq(), 2u);
    EXPECT_FALSE(log.unchanged_since(before, p_keys)) << "the LID's old phone number is logged";
    EXPECT_FALSE(log.unchanged_since(before, q_keys));
    EXPECT_FALSE(log.unchanged_since(before, l1_keys));
    EXPECT_TRUE(log.unchanged_since(log.snapshot(), p_keys));
  }());
}

TEST(LidPnUpsert, WithRecordingOffNothingIsLoggedAndNoWriterStaysOpen) {
  auto cache = new_lid_pn_caches({}, std::make_shared<testing::FakeStore>());
  up_run(up_apply(*cache, up_entry("L1", "P", 1)));
  up_run(up_apply(*cache, up_entry("L2", "P", 2)));
  EXPECT_EQ(cache->change_log().size(), 0u);
  EXPECT_EQ(cache->change_log().last_seq(), kUpMax);
  EXPECT_EQ(cache->change_log().writers(), 0u);
  EXPECT_EQ(cache->change_log().writers_since(), kUpMax);
  EXPECT_FALSE(cache->change_log().snapshot());
}

TEST(LidPnUpsert, TheJournalGetsRunTimePairsAndOneChangeForTheStartUpLoad) {
  auto cache = up_cache();
  std::vector<std::vector<std::string>> first;
  std::vector<std::vector<std::string>> second;
  cache->set_change_journal([&](std::vector<std::string> users) { first.push_back(std::move(users)); });
  cache->set_change_journal([&](std::vector<std::string> users) { second.push_back(std::move(users)); });
  run_task([&]() -> UpTask {
    {
      auto held = co_await cache->lock();
      co_await ops::insert(*cache, up_entry("L1", "P1", 1));
      co_await ops::upsert(*cache, up_entry("L9", "P9", 1), false);
    }
    const std::vector<LidPnMappingEntry> rows{{"L2", "P2", 5, "usync", 5}, {"L3", "P3", 5, "usync", 5}};
    co_await ops::warm_up(*cache, rows);
  }());
  EXPECT_TRUE(second.empty()) << "the first journal attached stays";
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (std::vector<std::string>{"L1", "P1"}));
  EXPECT_EQ(first[1], (std::vector<std::string>{"L2", "P2", "L3", "P3"}));
}

TEST(LidPnPersisted, MatchesTheStoredLidByteForByte) {
  auto cache = up_cache();
  run_task([&]() -> UpTask {
    co_await cache->mark_persisted("P", std::make_shared<const std::string>("12345"));
    EXPECT_TRUE(co_await cache->is_persisted("P", "12345"));
    for (const char* other : {"1234", "123456", "12346", ""}) {
      EXPECT_FALSE(co_await cache->is_persisted("P", other)) << other;
    }
    EXPECT_FALSE(co_await cache->is_persisted("Q", "12345"));
    // Both directions agree, but until the pair is marked stored it is not settled.
    co_await up_apply(*cache, up_entry("777", "Q", 1));
    EXPECT_FALSE(co_await ops::is_settled_pair(*cache, "Q", "777"));
    co_await cache->mark_persisted("Q", std::make_shared<const std::string>("777"));
    EXPECT_TRUE(co_await ops::is_settled_pair(*cache, "Q", "777"));
  }());
}

TEST(LidPnWarmUp, LaterOlderRowKeepsThePhoneNumbersPairAndOnlyCurrentRowsAreMarked) {
  auto cache = up_cache();
  const std::vector<LidPnMappingEntry> rows{
      {"L1", "P", 100, "usync", 100},
      {"L2", "P", 50, "carrier_pigeon", 50},
  };
  run_task([&]() -> UpTask {
    co_await ops::warm_up(*cache, rows);
    EXPECT_EQ((co_await ops::lid_for_phone(*cache, "P"))->view(), "L1");
    EXPECT_EQ(co_await ops::phone_for_lid(*cache, "L1"), "P");
    EXPECT_EQ(co_await ops::phone_for_lid(*cache, "L2"), "P");
    EXPECT_EQ((co_await ops::entry_for_lid(*cache, "L2"))->learning_source, LearningSource::Other);
    EXPECT_TRUE(co_await cache->is_persisted("P", "L1"));
    EXPECT_TRUE(co_await ops::is_settled_pair(*cache, "P", "L1"));
    EXPECT_FALSE(co_await ops::is_settled_pair(*cache, "P", "L2"));
    // The load held the lock and let it go.
    EXPECT_TRUE(cache->write_lock()->try_lock());
  }());
}

/// A cache store whose writes never complete: the update that writes to it
/// stays in the middle of its table writes.
class UpStallingStore final : public CacheStore {
 public:
  ferrule::ferrobase::support::Task<std::expected<std::optional<std::vector<std::uint8_t>>, CacheStoreError>> get(
      std::string_view, std::string_view) override {
    co_return std::optional<std::vector<std::uint8_t>>();
  }
  ferrule::ferrobase::support::Task<std::expected<void, CacheStoreError>> set(
      std::string_view, std::string_view, std::span<const std::uint8_t>, std::optional<CacheDuration>) override {
    stalled = true;
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
    co_await never.async_wait(boost::asio::use_awaitable);
    co_return std::expected<void, CacheStoreError>{};
  }
  ferrule::ferrobase::support::Task<std::expected<void, CacheStoreError>> remove(std::string_view,
                                                                                 std::string_view) override {
    co_return std::expected<void, CacheStoreError>{};
  }
  bool stalled = false;
};

TEST(LidPnUpsert, AnUpdateAbandonedHalfwayEndsItsWrite) {
  auto store = std::make_shared<UpStallingStore>();
  auto cache = new_lid_pn_caches({}, store);
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, ops::upsert(*cache, up_entry("L", "P", 1), true),
                          ferrule::ferrobase::support::log_stray_exception{"update"});
    io.poll();
    ASSERT_TRUE(store->stalled);
    EXPECT_EQ(cache->change_log().writers(), 1u) << "the update is between its first and last table write";
  }  // the context goes, and the suspended update with it
  EXPECT_EQ(cache->change_log().writers(), 0u);
}

// Writers move four LIDs from phone number to phone number under the lock
// while readers read a LID's phone number twice around a yield: whenever the
// change log vouches for the LID, both reads saw the same pair.
TEST(LidPnUpsert, ConcurrentWritersAndReadersStayConsistent) {
  auto cache = up_cache();
  constexpr int kWriters = 64;
  std::atomic<int> vouched{0};
  std::atomic<int> torn_but_vouched{0};
  {
    boost::asio::thread_pool pool(4);
    auto writer = [&](int i) -> UpTask {
      auto held = co_await cache->lock();
      co_await ops::upsert(*cache, up_entry("L" + std::to_string(i % 4), "P" + std::to_string(i), i), true);
    };
    auto reader = [&](int i) -> UpTask {
      const std::string lid = "L" + std::to_string(i % 4);
      const auto since = cache->change_log().snapshot();
      const auto first = co_await ops::phone_for_lid(*cache, lid);
      auto executor = co_await boost::asio::this_coro::executor;
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
      const auto second = co_await ops::phone_for_lid(*cache, lid);
      const std::vector<std::string> keys{lid};
      if (cache->change_log().unchanged_since(since, keys)) {
        vouched.fetch_add(1);
        if (first != second) torn_but_vouched.fetch_add(1);
      }
    };
    for (int i = 0; i < kWriters; ++i) {
      boost::asio::co_spawn(pool, writer(i), ferrule::ferrobase::support::log_stray_exception{"writer"});
      boost::asio::co_spawn(pool, reader(i), ferrule::ferrobase::support::log_stray_exception{"reader"});
    }
    pool.join();
  }
  EXPECT_EQ(torn_but_vouched.load(), 0);
  EXPECT_EQ(cache->change_log().writers(), 0u);
  EXPECT_EQ(cache->change_log().last_seq(), static_cast<std::uint64_t>(kWriters));
  run_task([&]() -> UpTask {
    // Each LID ends at the phone number of one of its own pairs (the last
    // one written), and every phone number still names the LID of its only
    // pair.
    for (int l = 0; l < 4; ++l) {
      const auto phone = co_await ops::phone_for_lid(*cache, "L" + std::to_string(l));
      EXPECT_TRUE(phone);
      if (phone) {
        EXPECT_EQ(std::stoi(phone->substr(1)) % 4, l);
      }
    }
    for (int i = 0; i < kWriters; ++i) {
      const auto lid = co_await ops::lid_for_phone(*cache, "P" + std::to_string(i));
      EXPECT_TRUE(lid && lid->view() == "L" + std::to_string(i % 4)) << i;
    }
  }());
}

}  // namespace
}  // namespace ferrule::cache
