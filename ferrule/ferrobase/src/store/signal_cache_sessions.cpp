// Session operations: probe, load, store, delete, checkout (waiting in line
// behind another task's checkout of the same address), the checkout
// without waiting and the put-back.
#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::store {
namespace {

using detail::SessionAbsent;
using detail::SessionCheckedOut;
using detail::SessionEntry;
using detail::SessionPresent;
using detail::SessionWaiter;
using detail::Take;
using WaiterPtr = std::shared_ptr<SessionWaiter>;

/// What a probe or load found for a key.
struct SessionView {
  std::shared_ptr<const SessionRecord> record;  // Present
  bool exists = false;                          // Present, or CheckedOut with a record
  bool checked_out = false;
};

SessionView view_of(const SessionEntry& e) {
  if (const auto* p = std::get_if<SessionPresent>(&e)) return SessionView{p->record, true, false};
  if (const auto* c = std::get_if<SessionCheckedOut>(&e)) return SessionView{nullptr, c->had_record, true};
  return SessionView{};
}

/// A view, or the waiter of a load that joined the line behind a checkout.
using ReadStep = std::variant<SessionView, WaiterPtr>;

/// Session lock held: the view of an entry; a load of a checked-out entry
/// joins its line instead.
ReadStep view_or_join(SignalCacheState& s, const std::string& key, const SessionEntry& e,
                      bool wait_for_checkout) {
  SessionView view = view_of(e);
  if (view.checked_out && wait_for_checkout) return s.join_session_line(key, SessionWaiter::Purpose::Load);
  return view;
}

/// The store-load protocol on the session map for probes and loads: two
/// attempts that read the store without the lock, then one that keeps it.
CacheTask<ReadStep> read_session(SignalCacheState& s, SignalKeyStore& store, std::string key,
                                 bool wait_for_checkout) {
  // The third attempt holds the lock across the read and always answers.
  for (int attempt = 0;; ++attempt) {
    const bool locked_read = attempt >= 2;
    auto guard = co_await s.lock_sessions();
    if (auto it = s.sessions.table.find(key); it != s.sessions.table.end())
      co_return view_or_join(s, key, it->second, wait_for_checkout);
    const Epoch epoch = s.sessions.epoch;
    const std::uint64_t seq = s.sessions.eviction_sequence;
    if (!locked_read) guard.release();
    ORVO_CO_TRY(row, detail::from_store(co_await store.get_session(key), "get_session"));
    auto record = load_session_row(key, row, epoch);
    if (!locked_read) {
      guard = co_await s.lock_sessions();
      if (auto it = s.sessions.table.find(key); it != s.sessions.table.end())
        co_return view_or_join(s, key, it->second, wait_for_checkout);
      if (s.sessions.epoch != epoch || s.sessions.stale_since(seq, key)) continue;
    }
    SessionEntry entry = SessionAbsent{};
    if (record) entry = SessionPresent{std::make_shared<SessionRecord>(std::move(*record))};
    // The answer comes from the value itself: compaction may evict the very
    // entry just inserted.
    const SessionView view = view_of(entry);
    s.sessions.put(key, std::move(entry));
    s.compact_sessions();
    co_return view;
  }
}

/// A grant, or the waiter of a checkout that joined the line behind another.
using CheckoutStep = std::variant<CheckoutGrant, WaiterPtr>;

/// Session lock held: the outcome of a take that found the key cached.
CheckoutStep settle_take(SignalCacheState& s, const std::string& key, Take&& take) {
  if (take.kind == Take::Kind::AlreadyCheckedOut)
    return s.join_session_line(key, SessionWaiter::Purpose::Checkout);
  return detail::grant_of(std::move(take));
}

/// The checkout's store-load protocol: the core take as the lookup, two
/// attempts that read the store without the lock, then one that keeps it.
CacheTask<CheckoutStep> checkout_or_join(SignalCacheState& s, SignalKeyStore& store, std::string key) {
  // The third attempt holds the lock across the read and always answers.
  for (int attempt = 0;; ++attempt) {
    const bool locked_read = attempt >= 2;
    auto guard = co_await s.lock_sessions();
    Take take = detail::take_for_checkout(s.sessions, key);
    if (take.kind != Take::Kind::Miss) co_return settle_take(s, key, std::move(take));
    const Epoch epoch = s.sessions.epoch;
    const std::uint64_t seq = s.sessions.eviction_sequence;
    if (!locked_read) guard.release();
    ORVO_CO_TRY(row, detail::from_store(co_await store.get_session(key), "get_session"));
    auto record = load_session_row(key, row, epoch);
    if (!locked_read) {
      guard = co_await s.lock_sessions();
      if (s.sessions.table.contains(key))
        co_return settle_take(s, key, detail::take_for_checkout(s.sessions, key));
      if (s.sessions.epoch != epoch || s.sessions.stale_since(seq, key)) continue;
    }
    const bool had = record.has_value();
    s.sessions.put(key, SessionCheckedOut{had, nullptr, take.checkout_id});
    s.compact_sessions();
    co_return CheckoutGrant{std::move(record), CheckoutToken{had, take.checkout_id, take.generation}};
  }
}

bool matches_checkout(const SignalCacheState& s, const SessionEntry* entry, const CheckoutToken& token) {
  const auto* out = entry == nullptr ? nullptr : std::get_if<SessionCheckedOut>(entry);
  return token.generation == s.session_generation.load() && token.generation == s.sessions.generation &&
         out != nullptr && out->had_record == token.had_record && out->checkout_id == token.checkout_id;
}

}  // namespace

CacheTask<bool> SignalCache::contains_session(SignalKeyStore& store, std::string address) {
  ORVO_CO_TRY(step, co_await read_session(*s_, store, std::move(address), /*wait_for_checkout=*/false));
  co_return std::get<SessionView>(step).exists;
}

CacheTask<std::shared_ptr<const SessionRecord>> SignalCache::load_session(SignalKeyStore& store,
                                                                          std::string address) {
  auto& s = *s_;
  while (true) {
    ORVO_CO_TRY(step, co_await read_session(s, store, address, /*wait_for_checkout=*/true));
    if (auto* view = std::get_if<SessionView>(&step)) co_return std::move(view->record);
    auto waiter = std::get<WaiterPtr>(std::move(step));
    const auto outcome = co_await SessionWaiter::wait(waiter, s.wait_timer, s.checkout_wait_limit);
    switch (outcome) {
      case SessionWaiter::Outcome::Served:
        co_return std::move(waiter->record);
      case SessionWaiter::Outcome::TimedOut:
        co_return std::unexpected(SignalCacheError::checkout_timed_out(s.checkout_wait_limit));
      case SessionWaiter::Outcome::Retry:
      case SessionWaiter::Outcome::Waiting:
        continue;
    }
  }
}

ferrule::ferrobase::support::Task<void> SignalCache::put_session(std::string address, SessionRecord record) {
  auto& s = *s_;
  auto guard = co_await s.lock_sessions();
  s.session_write(address, std::move(record));
  s.serve_session_waiters(address);
  s.compact_sessions();
}

ferrule::ferrobase::support::Task<void> SignalCache::delete_session(std::string address) {
  auto& s = *s_;
  auto guard = co_await s.lock_sessions();
  s.sessions.put(address, SessionAbsent{});
  s.sessions.deleted.insert(address);
  s.sessions.dirty.erase(address);
  s.serve_session_waiters(address);
}

CacheTask<CheckoutGrant> SignalCache::checkout_session(SignalKeyStore& store, std::string key) {
  auto& s = *s_;
  while (true) {
    ORVO_CO_TRY(step, co_await checkout_or_join(s, store, key));
    if (auto* grant = std::get_if<CheckoutGrant>(&step)) co_return std::move(*grant);
    auto waiter = std::get<WaiterPtr>(std::move(step));
    const auto outcome = co_await SessionWaiter::wait(waiter, s.wait_timer, s.checkout_wait_limit);
    switch (outcome) {
      case SessionWaiter::Outcome::Served:
        co_return std::move(waiter->grant);
      case SessionWaiter::Outcome::TimedOut:
        co_return std::unexpected(SignalCacheError::checkout_timed_out(s.checkout_wait_limit));
      case SessionWaiter::Outcome::Retry:
      case SessionWaiter::Outcome::Waiting:
        continue;
    }
  }
}

TryTake SignalCache::try_take_for_checkout(const std::string& key, CheckoutGrant& grant) {
  auto& s = *s_;
  const auto guard = s.try_lock_sessions();
  if (!guard) return TryTake::NotNow;
  // Every attempt uses up a checkout id, as the waiting checkout does.
  Take take = detail::take_for_checkout(s.sessions, key);
  // A miss needs the store; a checked-out key needs a place in its line.
  if (take.kind == Take::Kind::Miss || take.kind == Take::Kind::AlreadyCheckedOut) return TryTake::NotNow;
  grant = detail::grant_of(std::move(take));
  return TryTake::Taken;
}

std::optional<bool> SignalCache::try_has_session(const std::string& address) {
  auto& s = *s_;
  const auto guard = s.try_lock_sessions();
  if (!guard) return std::nullopt;
  auto it = s.sessions.table.find(address);
  if (it == s.sessions.table.end()) return std::nullopt;
  return view_of(it->second).exists;
}

bool SignalCache::try_store_session(const std::string& address, SessionRecord& record) {
  auto& s = *s_;
  const auto guard = s.try_lock_sessions();
  if (!guard) return false;
  s.session_write(address, std::move(record));
  s.serve_session_waiters(address);
  s.compact_sessions();
  return true;
}

PutBackResult SignalCache::put_back(const std::string& key, std::optional<SessionRecord> record,
                                    CheckoutToken token) {
  auto& s = *s_;
  PutBackResult out;
  if (token.generation != s.session_generation.load()) {
    out.kind = PutBackResult::Kind::Rejected;
    return out;
  }
  if (const auto guard = s.try_lock_sessions()) {
    auto it = s.sessions.table.find(key);
    if (!matches_checkout(s, it == s.sessions.table.end() ? nullptr : &it->second, token)) {
      out.kind = PutBackResult::Kind::Rejected;
      return out;
    }
    if (record)
      s.session_write(key, std::move(*record));
    else
      it->second = SessionAbsent{};
    s.serve_session_waiters(key);
    s.compact_sessions();
    out.kind = PutBackResult::Kind::Applied;
    return out;
  }
  if (s.on_put_back_contended) s.on_put_back_contended();
  {
    std::lock_guard g(s.put_back_mutex);
    if (token.generation != s.session_generation.load()) {
      out.kind = PutBackResult::Kind::Rejected;
      return out;
    }
    detail::QueuedPutBack q;
    q.key = key;
    q.checkout_id = token.checkout_id;
    q.generation = token.generation;
    q.had_record = token.had_record;
    if (record) {
      q.record = std::move(record);
      q.completion = std::make_shared<std::atomic<bool>>(false);
      out.completion = q.completion;
    }
    s.put_back_queue.push_back(std::move(q));
    s.put_back_queued.store(true);
  }
  // The holder that made the first try fail may have let go, and drained an
  // empty queue, before the put-back was queued: try once more, or the
  // put-back (and the wake-up of the tasks waiting for it) would wait for
  // the next, unrelated, user of the lock.
  s.drain_put_backs();
  out.kind = PutBackResult::Kind::Queued;
  return out;
}

}  // namespace ferrule::ferrobase::store
