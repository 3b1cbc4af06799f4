// The per-device and per-chat lock adapters over the client's lock caches.
#include "ferrule/src/client/adapters/cache_adapter.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::adapters {
namespace {

using ferrule::cache::ClientCacheConfig;
using ferrule::cache::ClientCaches;
using ferrule::cache::LockObject;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::support::log_stray_exception;
using testkit::support::run_task;
using CaTask = ferrule::ferrobase::support::Task<void>;

ClientCaches ca_caches(std::uint64_t session_locks = ferrule::cache::kDefaultSessionLockCapacity) {
  ClientCacheConfig config;
  config.session_lock_capacity = session_locks;
  return ferrule::cache::build_client_caches(config);
}

TEST(CacheAdapter, TwoLockersOfOneChatTakeTurnsOnOneMutex) {
  const ClientCaches caches = ca_caches();
  const Jid group = Jid::with_user_server("120363001", JidServer::Group);
  asio::io_context io;
  std::vector<std::string> events;
  std::optional<cache_adapter::ChatLockGuard> first, second;
  asio::co_spawn(
      io,
      [&]() -> CaTask {
        first = co_await cache_adapter::lock_entry(caches, group);
        events.push_back("first");
      },
      log_stray_exception{"first"});
  asio::co_spawn(
      io,
      [&]() -> CaTask {
        second = co_await cache_adapter::lock_entry(caches, group);
        events.push_back("second");
      },
      log_stray_exception{"second"});
  io.poll();
  ASSERT_EQ(events, std::vector<std::string>{"first"});
  const LockObject mutex = first->lock;
  first.reset();
  io.run();
  ASSERT_EQ(events, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(second->lock, mutex);
}

TEST(CacheAdapter, AHeldSessionLockSurvivesTenThousandOtherAddresses) {
  const ClientCaches caches = ca_caches();
  const LockObject mine = run_task(cache_adapter::get_or_init(caches, "15551234567.0"));
  run_task([&]() -> CaTask {
    for (int i = 0; i < 10'000; ++i) {
      LockObject other = co_await cache_adapter::get_or_init(caches, "1666" + std::to_string(i) + ".0");
    }
  }());
  EXPECT_EQ(run_task(caches.session_locks.entry_count()), ferrule::cache::kDefaultSessionLockCapacity);
  EXPECT_EQ(run_task(cache_adapter::get_or_init(caches, "15551234567.0")), mine);
}

TEST(CacheAdapter, ASessionLockBoundOfZeroKeepsOneIdleLock) {
  const ClientCaches caches = ca_caches(0);
  std::weak_ptr<ferrule::ferrobase::support::AsyncMutex> first;
  {
    const LockObject a = run_task(cache_adapter::get_or_init(caches, "a"));
    first = a;
  }
  EXPECT_EQ(run_task(caches.session_locks.entry_count()), 1u);
  EXPECT_FALSE(first.expired()) << "the idle lock stays in the cache";
  const LockObject b = run_task(cache_adapter::get_or_init(caches, "b"));
  EXPECT_TRUE(first.expired()) << "admitting a second key evicted the idle one";
  EXPECT_EQ(run_task(caches.session_locks.entry_count()), 1u);
}

TEST(CacheAdapter, AUsersBareJidAndItsFirstDeviceAddressAreDifferentLocks) {
  const ClientCaches caches = ca_caches();
  const Jid user = Jid::with_user("15551234567");
  const std::string bare = user.to_bare_string();
  const std::string address(ferrule::ferrobase::libsignal::protocol::with_jid(user).text());
  ASSERT_NE(bare, address);
  const LockObject by_bare = run_task(cache_adapter::get_or_init(caches, bare));
  const LockObject by_address = run_task(cache_adapter::get_or_init(caches, address));
  EXPECT_NE(by_bare, by_address);
  auto hold = run_task(by_bare->lock());
  EXPECT_TRUE(by_address->try_lock().has_value()) << "locking one leaves the other free";
}

}  // namespace
}  // namespace ferrule::client::adapters
