// The cache's construction and core: hashing, row decoding, the session
// write, the checkout take, the put-back queue, the lines of tasks waiting
// for a checkout and compaction.
#include "ferrule/ferrobase/src/store/signal_cache.h"

#include <sodium.h>
#include <spdlog/spdlog.h>
#include <boost/asio/awaitable.hpp>

#include <cstdlib>

#include "ferrule/ferrobase/src/store/checkout_wait_timer.h"
#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::ferrobase::store {
namespace {

using detail::SessionAbsent;
using detail::SessionCheckedOut;
using detail::SessionEntry;
using detail::SessionPresent;
using detail::SessionWaiter;

/// The logger target of the cache.
constexpr std::string_view kSignalCacheLogTarget = "ferrobase::store::signal_cache";

void random_bytes(void* out, std::size_t size) {
  if (sodium_init() < 0) std::abort();
  randombytes_buf(out, size);
}

/// The process-wide random key of user hashes, drawn on first use.
const ferrule::ferrobase::support::SipKey& user_hash_key() {
  static const ferrule::ferrobase::support::SipKey key = [] {
    ferrule::ferrobase::support::SipKey k;
    random_bytes(&k.k0, sizeof(k.k0));
    random_bytes(&k.k1, sizeof(k.k1));
    return k;
  }();
  return key;
}

bool session_absent(const SessionEntry& e) {
  return std::holds_alternative<SessionAbsent>(e);
}
bool session_pinned(const SessionEntry& e) {
  return std::holds_alternative<SessionCheckedOut>(e);
}

/// Hands a cached record out: moved when the map held the only reference,
/// else copied (a reader or the retained copy still shares it).
SessionRecord hand_out(std::shared_ptr<SessionRecord> record) {
  if (record.use_count() == 1) return std::move(*record);
  return *record;
}

}  // namespace

std::string_view address_user_part(std::string_view text) noexcept {
  const auto pos = text.find_first_of("@:");
  return pos == std::string_view::npos ? text : text.substr(0, pos);
}

std::uint64_t user_hash(std::string_view text) noexcept {
  return ferrule::ferrobase::support::sip_hash_1_3(text, user_hash_key());
}

std::optional<SessionRecord> load_session_row(const std::string& address, const std::optional<Bytes>& row,
                                              const Epoch& epoch) {
  if (!row) return std::nullopt;
  auto record = SessionRecord::from_stored(*row, epoch);
  if (record) return std::move(*record);
  ferrule::ferrobase::support::logger_for(kSignalCacheLogTarget)->error(
      "discarding unreadable session row for addr#{:016x}: {}",
      user_hash(address), record.error().message());
  return std::nullopt;
}

namespace detail {

Epoch random_epoch() {
  Epoch e{};
  random_bytes(e.data(), e.size());
  return e;
}

Take take_for_checkout(CacheMap<SessionEntry>& map, const std::string& key) {
  Take t;
  t.checkout_id = map.checkout_counter;
  map.checkout_counter = map.checkout_counter == UINT64_MAX ? 1 : map.checkout_counter + 1;
  t.generation = map.generation;
  auto it = map.table.find(key);
  if (it == map.table.end()) return t;
  if (std::holds_alternative<SessionCheckedOut>(it->second)) {
    t.kind = Take::Kind::AlreadyCheckedOut;
    return t;
  }
  if (std::holds_alternative<SessionAbsent>(it->second)) {
    it->second = SessionCheckedOut{false, nullptr, t.checkout_id};
    t.kind = Take::Kind::NoRecord;
    return t;
  }
  auto record = std::move(std::get<SessionPresent>(it->second).record);
  // A key awaiting a prompt write keeps the pre-checkout record, so that a
  // flush during the checkout still writes it.
  std::shared_ptr<const SessionRecord> retained;
  if (map.prompt.contains(key)) retained = record;
  it->second = SessionCheckedOut{true, std::move(retained), t.checkout_id};
  t.kind = Take::Kind::Record;
  t.record = hand_out(std::move(record));
  return t;
}

CheckoutGrant grant_of(Take&& take) {
  CheckoutGrant g;
  g.token.had_record = take.kind == Take::Kind::Record;
  g.token.checkout_id = take.checkout_id;
  g.token.generation = take.generation;
  g.record = std::move(take.record);
  return g;
}

}  // namespace detail

// [SignalCacheState]
SignalCacheState::SignalCacheState(SignalCache::Options options)
    : capacity(options.capacity),
      checkout_wait_limit(options.checkout_wait_limit),
      wait_timer(options.wait_timer ? std::move(options.wait_timer) : make_steady_checkout_wait_timer()),
      on_put_back_contended(std::move(options.on_put_back_contended)) {
  // One incarnation for both record maps, as after every discard.
  sender_keys.epoch = sessions.epoch;
}

ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> SignalCacheState::lock_sessions() {
  auto guard = session_hold_of(co_await session_lock.lock());
  apply_put_back_queue();
  co_return guard;
}

std::optional<ferrule::ferrobase::support::AsyncHold> SignalCacheState::try_lock_sessions() {
  auto raw = session_lock.try_lock();
  if (!raw) return std::nullopt;
  auto guard = session_hold_of(std::move(*raw));
  apply_put_back_queue();
  return guard;
}

ferrule::ferrobase::support::AsyncHold SignalCacheState::session_hold_of(ferrule::ferrobase::support::AsyncHold raw) {
  session_hold.emplace(std::move(raw));
  const auto let_go = [](void* state, bool /*shared*/) noexcept {
    auto& s = *static_cast<SignalCacheState*>(state);
    auto held = std::move(s.session_hold);
    s.session_hold.reset();
    held.reset();  // the session lock is free from here on
    s.drain_put_backs();
  };
  return ferrule::ferrobase::support::AsyncHold(this, let_go, /*shared=*/false);
}

void SignalCacheState::drain_put_backs() noexcept {
  while (put_back_queued.load()) {
    auto raw = session_lock.try_lock();
    // Busy: whoever has the lock took it after this put-back was queued or
    // holds it still, and drains when letting go.
    if (!raw) return;
    apply_put_back_queue();
    // The raw hold goes at the end of the turn; a put-back queued while it
    // was held is caught by the next turn.
  }
}

void SignalCacheState::session_write(const std::string& key, SessionRecord record) {
  if (!record.reservation_disabled && record.reservation_changed) {
    record.reservation_changed = false;
    sessions.prompt.insert(key);
    sessions.prompt_flag->store(true);
  }
  sessions.put(key, SessionPresent{std::make_shared<SessionRecord>(std::move(record))});
  sessions.deleted.erase(key);
  sessions.dirty.insert(key);
}

void SignalCacheState::compact_sessions() {
  sessions.compact(capacity, session_absent, session_pinned);
}

void SignalCacheState::compact_identities() {
  identities.compact(
      capacity, [](const detail::IdentityValue& v) { return !v.has_value(); },
      [](const detail::IdentityValue&) { return false; });
}

void SignalCacheState::compact_sender_keys() {
  sender_keys.compact(
      capacity, [](const detail::SenderKeyValue& v) { return !v.has_value(); },
      [](const detail::SenderKeyValue&) { return false; });
}

void SignalCacheState::apply_put_back_queue() {
  if (!put_back_queued.load()) return;
  std::lock_guard g(put_back_mutex);
  std::vector<detail::QueuedPutBack> queue;
  queue.swap(put_back_queue);
  for (auto& q : queue) {
    auto it = sessions.table.find(q.key);
    const auto* out = it == sessions.table.end() ? nullptr : std::get_if<SessionCheckedOut>(&it->second);
    const bool matches = q.generation == sessions.generation && out != nullptr &&
                         out->had_record == q.had_record && out->checkout_id == q.checkout_id;
    if (!matches) continue;
    if (q.record) {
      session_write(q.key, std::move(*q.record));
      if (q.completion) q.completion->store(true);
    } else {
      it->second = SessionAbsent{};
    }
    serve_session_waiters(q.key);
  }
  compact_sessions();
  put_back_queued.store(false);
}

std::shared_ptr<SessionWaiter> SignalCacheState::join_session_line(const std::string& key,
                                                                   SessionWaiter::Purpose purpose) {
  auto& line = session_waiters[key];
  std::erase_if(line, [](const auto& waiter) { return !waiter->is_waiting(); });
  auto waiter = std::make_shared<SessionWaiter>(purpose);
  line.push_back(waiter);
  return waiter;
}

void SignalCacheState::serve_session_waiters(const std::string& key) {
  auto line_it = session_waiters.find(key);
  if (line_it == session_waiters.end()) return;
  auto& line = line_it->second;
  while (!line.empty()) {
    auto entry = sessions.table.find(key);
    if (entry == sessions.table.end()) {
      // Nothing to hand over: everyone in line starts again from the store.
      for (auto& waiter : line) waiter->retry();
      line.clear();
      break;
    }
    if (std::holds_alternative<SessionCheckedOut>(entry->second)) break;
    auto waiter = std::move(line.front());
    line.pop_front();
    if (waiter->purpose() == SessionWaiter::Purpose::Load) {
      const auto* present = std::get_if<SessionPresent>(&entry->second);
      (void)waiter->serve([present](SessionWaiter& w) {
        if (present != nullptr) w.record = present->record;
      });
      continue;
    }
    // The first waiting checkout takes the session over directly.
    const bool served = waiter->serve([this, &key](SessionWaiter& w) {
      w.grant = detail::grant_of(detail::take_for_checkout(sessions, key));
    });
    if (served) break;
  }
  if (line.empty()) session_waiters.erase(line_it);
}

void SignalCacheState::restart_session_waiters() {
  for (auto& [key, line] : session_waiters)
    for (auto& waiter : line) waiter->retry();
  session_waiters.clear();
}

// [construction]
SignalCache::SignalCache(Options options) : s_(std::make_unique<SignalCacheState>(std::move(options))) {}
SignalCache::~SignalCache() = default;

std::shared_ptr<SignalCache> SignalCache::create(std::size_t capacity) {
  Options options;
  options.capacity = capacity;
  return create(std::move(options));
}

std::shared_ptr<SignalCache> SignalCache::create(Options options) {
  return std::shared_ptr<SignalCache>(new SignalCache(std::move(options)));
}

bool SignalCache::sessions_need_prompt_write() const noexcept {
  return s_->sessions.prompt_flag->load();
}
bool SignalCache::sender_keys_need_prompt_write() const noexcept {
  return s_->sender_keys.prompt_flag->load();
}
bool SignalCache::put_backs_waiting() const noexcept { return s_->put_back_queued.load(); }

ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> SignalCache::lock() {
  co_return co_await s_->lock_sessions();
}

ferrule::ferrobase::support::Task<void> SignalCache::drop_idle() {
  auto guard = co_await s_->lock_sessions();
  s_->sessions.drop_idle(session_pinned);
}

ferrule::ferrobase::support::Task<void> SignalCache::settle_put_backs() {
  auto guard = co_await s_->lock_sessions();
}

// [inspection]
ferrule::ferrobase::support::Task<SignalCache::Stats> SignalCache::stats() {
    auto& s = *s_;
  Stats st;
  {
    auto guard = co_await s.lock_sessions();
    st.sessions = s.sessions.table.size();
    st.session_dirty = s.sessions.dirty.size();
    st.session_deleted = s.sessions.deleted.size();
    st.session_prompt = s.sessions.prompt.size();
    for (const auto& [key, line] : s.session_waiters)
      st.session_waiters += static_cast<std::size_t>(
          std::count_if(line.begin(), line.end(), [](const auto& waiter) { return waiter->is_waiting(); }));
  }
  {
    auto guard = co_await s.identity_lock.lock();
    st.identities = s.identities.table.size();
    st.identity_dirty = s.identities.dirty.size();
    st.identity_deleted = s.identities.deleted.size();
  }
  {
    auto guard = co_await s.sender_key_map_lock.lock();
    st.sender_keys = s.sender_keys.table.size();
    st.sender_key_dirty = s.sender_keys.dirty.size();
  }
  {
    auto guard = co_await s.pending_lock.lock();
    st.pending_pre_keys = s.pending_pre_keys.size();
  }
  st.change_log = change_log();
  co_return st;
}

ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> SignalCache::lock_identities() {
  co_return co_await s_->identity_lock.lock();
}

ferrule::ferrobase::support::Task<Epoch> SignalCache::session_epoch() {
  auto guard = co_await s_->lock_sessions();
  co_return s_->sessions.epoch;
}

ferrule::ferrobase::support::Task<Epoch> SignalCache::sender_key_epoch() {
  auto guard = co_await s_->sender_key_map_lock.lock();
  co_return s_->sender_keys.epoch;
}

}  // namespace ferrule::ferrobase::store
