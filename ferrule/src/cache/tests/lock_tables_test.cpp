#include "ferrule/src/cache/lock_tables.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/spawn.h"
#include "testkit/support/run_task.h"

namespace ferrule::cache {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::support::log_stray_exception;
using testkit::support::run_task;
using Task = ferrule::ferrobase::support::Task<void>;

Jid chat(std::string_view user, std::uint16_t device = 0) {
  Jid j;
  j.user = CompactText(user);
  j.server = JidServer::Group;
  j.device = device;
  return j;
}

TEST(LockTables, TheSecondLockerOfAChatWaitsForTheFirstToDropItsHold) {
  const ChatLockTable chats = new_chat_lock_table(kDefaultChatLockCapacity);
  asio::io_context io;
  std::vector<std::string> events;
  std::optional<HeldLock> first;
  LockObject second_lock;
  auto take_first = [&]() -> Task {
    first.emplace(co_await lock_entry(chats, chat("g")));
    events.push_back("first holds");
  };
  auto take_second = [&]() -> Task {
    HeldLock held = co_await lock_entry(chats, chat("g"));
    second_lock = held.lock;
    events.push_back("second holds");
  };
  asio::co_spawn(io, take_first(), log_stray_exception{"first"});
  asio::co_spawn(io, take_second(), log_stray_exception{"second"});
  io.poll();
  ASSERT_EQ(events, std::vector<std::string>{"first holds"});
  const LockObject first_lock = first->lock;
  first.reset();
  io.run();
  EXPECT_EQ(events, (std::vector<std::string>{"first holds", "second holds"}));
  EXPECT_EQ(second_lock, first_lock);
}

Task fetch(const SessionLockTable* table, std::string key, LockObject* out) {
  *out = co_await lock_object(*table, std::move(key));
}

TEST(LockTables, ConcurrentRequestsForOneAddressGetOneLockObject) {
  const SessionLockTable sessions = new_session_lock_table(kDefaultSessionLockCapacity);
  asio::io_context io;
  std::vector<LockObject> got(8);
  for (auto& slot : got) asio::co_spawn(io, fetch(&sessions, "a.0", &slot), log_stray_exception{"get"});
  io.run();
  for (const auto& lock : got) EXPECT_EQ(lock, got[0]);
  EXPECT_TRUE(got[0]->try_lock().has_value());  // handed out unlocked
  EXPECT_NE(run_task(lock_object(sessions, "b.0")), got[0]);
}

TEST(LockTables, AFullTableOfHeldLocksNeverGrowsAndStillSerialisesANewKey) {
  const SessionLockTable sessions = new_session_lock_table(3);
  std::vector<HeldLock> held;
  for (const char* key : {"a", "b", "c", "d"}) held.push_back(run_task(lock_entry(sessions, key)));
  // "d" got a working lock, but the table stayed at its bound.
  EXPECT_EQ(run_task(sessions.entry_count()), 3u);
  EXPECT_EQ(run_task(sessions.overflow_count()), 1u);
  EXPECT_EQ(run_task(sessions.eviction_count()), 0u);
  EXPECT_EQ(run_task(lock_object(sessions, "a")), held[0].lock);
  // A second locker of "d" waits for the first, as for a stored lock.
  asio::io_context io;
  std::optional<HeldLock> second;
  asio::co_spawn(
      io, [&]() -> Task { second = co_await lock_entry(sessions, "d"); }, log_stray_exception{"second d"});
  io.poll();
  EXPECT_FALSE(second.has_value());
  held.pop_back();
  io.run();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->hold.owns());
  EXPECT_EQ(run_task(sessions.entry_count()), 3u);
}

TEST(LockTables, AnEvictedIdleLockIsMadeAnewAndUnlocked) {
  // A bound of 0 is taken as 1: one idle lock stays, the next key evicts it.
  const SessionLockTable sessions = new_session_lock_table(0);
  std::weak_ptr<ferrule::ferrobase::support::AsyncMutex> old_a;
  run_task([&]() -> Task {
    LockObject a = co_await lock_object(sessions, "a");
    old_a = a;
    EXPECT_EQ(co_await sessions.entry_count(), 1u);
    LockObject b = co_await lock_object(sessions, "b");  // "a" is held: kept, "b" not stored
    EXPECT_EQ(co_await sessions.entry_count(), 1u);
    EXPECT_NE(b, a);
  }());
  EXPECT_FALSE(old_a.expired());
  run_task([&]() -> Task { LockObject c = co_await lock_object(sessions, "c"); }());
  EXPECT_EQ(run_task(sessions.entry_count()), 1u);
  EXPECT_TRUE(old_a.expired());
  const LockObject fresh = run_task(lock_object(sessions, "a"));
  EXPECT_TRUE(fresh->try_lock().has_value());
}

TEST(LockTables, AHeldLockOutlivesItsEntry) {
  const ChatLockTable chats = new_chat_lock_table(1);
  HeldLock held = run_task(lock_entry(chats, chat("g")));
  run_task(chats.clear());
  EXPECT_FALSE(held.lock->try_lock().has_value());  // still locked through the hold
  held.hold.release();
  EXPECT_TRUE(held.lock->try_lock().has_value());
}

TEST(LockTables, JidsThatDifferOnlyInTheDeviceAreDifferentKeys) {
  const ChatLockTable chats = new_chat_lock_table(kDefaultChatLockCapacity);
  const HeldLock one = run_task(lock_entry(chats, chat("g", 1)));
  const HeldLock two = run_task(lock_entry(chats, chat("g", 2)));  // does not wait for the first
  EXPECT_NE(one.lock, two.lock);
  EXPECT_EQ(run_task(lock_object(chats, chat("g", 1))), one.lock);
}

}  // namespace
}  // namespace ferrule::cache
