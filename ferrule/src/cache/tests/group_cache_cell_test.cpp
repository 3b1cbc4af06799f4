// The client's group cache is built on its first use, once, even when the
// first users arrive together; the maintenance sweep never builds it, and
// calls the sweep step installed for the sender-key caches in its place in
// the order.
#include "ferrule/src/cache/group_routing_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ferrule/src/cache/cache_sweep.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/cache/tests/fake_cache_store.h"
#include "ferrule/src/cache/tests/manual_cache_clock.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::cached_records::GroupRoutingInfo;
using testkit::support::run_task;

Jid gcc_group() { return *Jid::parse("120363000000000001@g.zaravuzu.net"); }

TEST(GroupCacheCellTest, TheFirstUseBuildsTheCacheOnceFromTheKeptSettings) {
  const ClientCaches caches = build_client_caches(ClientCacheConfig{});
  EXPECT_EQ(caches.group_routing.built(), nullptr) << "nothing is built with the client";
  EXPECT_EQ(caches.group_routing.limit(), kDefaultGroupRoutingLimit);

  int first_uses = 0;
  const auto note = [&] { ++first_uses; };
  const GroupRoutingCache& cache = caches.group_routing.get(note);
  EXPECT_EQ(first_uses, 1);
  EXPECT_EQ(caches.group_routing.built(), &cache);
  ASSERT_NE(cache.memory_cache(), nullptr);
  EXPECT_EQ(cache.memory_cache()->options().max_capacity, kDefaultGroupRoutingLimit.max_capacity);
  EXPECT_EQ(cache.memory_cache()->options().time_to_live, kDefaultGroupRoutingLimit.time_to_live);

  run_task(cache.set(gcc_group(), std::make_shared<const GroupRoutingInfo>()));
  const GroupRoutingCache& again = caches.group_routing.get(note);
  EXPECT_EQ(&again, &cache);
  EXPECT_EQ(first_uses, 1) << "later uses neither rebuild nor announce";
  EXPECT_NE(run_task(again.get(gcc_group())), nullptr) << "the same cache, with what was stored";
}

TEST(GroupCacheCellTest, ConcurrentFirstUsersShareOneBuild) {
  for (int round = 0; round < 20; ++round) {
    const GroupCacheCell cell;
    std::atomic<int> first_uses{0};
    std::atomic<bool> go{false};
    std::vector<const GroupRoutingCache*> seen(8, nullptr);
    std::vector<std::thread> users;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      users.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        seen[i] = &cell.get([&] {
          ++first_uses;
          std::this_thread::yield();  // widen the window for a second build
        });
      });
    }
    go.store(true);
    for (auto& user : users) user.join();
    EXPECT_EQ(first_uses.load(), 1);
    for (const auto* cache : seen) EXPECT_EQ(cache, cell.built());
  }
}

TEST(GroupCacheCellTest, WithAStoreTheCacheKeepsNothingInMemoryAndTheSweepSkipsIt) {
  auto store = std::make_shared<testing::FakeStore>();
  ClientCacheConfig config;
  config.group_routing_store = store;
  const auto caches = std::make_shared<ClientCaches>(build_client_caches(config));
  const GroupRoutingCache& cache = caches->group_routing.get();
  EXPECT_EQ(cache.memory_cache(), nullptr);
  run_task(cache.set(gcc_group(), std::make_shared<const GroupRoutingInfo>()));
  const auto calls = store->calls;
  run_task(sweep_caches(caches));
  EXPECT_EQ(store->calls, calls) << "the sweep never calls an outside store";
}

// The sweep's hook for the sender-key caches: records when it ran.
std::vector<std::string>* gcc_sweep_log = nullptr;

ferrule::ferrobase::support::Task<void> gcc_purge_sender_keys(const ClientCaches& caches) {
  // The group cache is the last step, so it cannot have been built yet.
  gcc_sweep_log->push_back(caches.group_routing.built() ? "built" : "unbuilt");
  co_return;
}

TEST(GroupCacheCellTest, TheSweepLeavesAnUnusedGroupCacheUnbuiltAndRunsTheSenderKeyStep) {
  testing::ManualCacheClock clock;
  const auto caches = std::make_shared<ClientCaches>(build_client_caches(ClientCacheConfig{}, clock.clock()));
  std::vector<std::string> log;
  gcc_sweep_log = &log;
  caches->purge_sender_keys = &gcc_purge_sender_keys;
  run_task(sweep_caches(caches));
  EXPECT_EQ(caches->group_routing.built(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"unbuilt"}));

  // Once used, its expired records go like those of every timed cache.
  run_task(caches->group_routing.get().set(gcc_group(), std::make_shared<const GroupRoutingInfo>()));
  clock.set_secs(3'600);
  run_task(sweep_caches(caches));
  EXPECT_EQ(run_task(caches->group_routing.get().memory_cache()->entry_count()), 0u);
  EXPECT_EQ(log.size(), 2u);
  gcc_sweep_log = nullptr;
}

}  // namespace
}  // namespace ferrule::cache
