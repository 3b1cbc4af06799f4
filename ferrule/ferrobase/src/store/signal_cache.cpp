#include "ferrule/ferrobase/src/store/signal_cache.h"

#include <boost/asio/awaitable.hpp>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <cstring>

#include "ferrule/ferrobase/src/store/detail/signal_cache_state.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrobase::store {
namespace {

using detail::SessionAbsent;
using detail::SessionCheckedOut;
using detail::SessionEntry;
using detail::SessionPresent;
using Guard = ferrobase_libsignal::protocol::storage::AsyncLockGuard;

constexpr std::string_view kLogTarget = "ferrobase::store::signal_cache";

spdlog::logger& cache_logger() { return *ferrule_support::logger_for(kLogTarget); }

struct HashKeys {
  std::uint64_t k0 = 0, k1 = 0;
};

const HashKeys& hash_keys() {
  static const HashKeys keys = [] {
    HashKeys k;
    if (sodium_init() < 0) std::abort();
    randombytes_buf(&k.k0, sizeof(k.k0));
    randombytes_buf(&k.k1, sizeof(k.k1));
    return k;
  }();
  return keys;
}

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t n = data.size();
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    std::memcpy(&m, p + i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = 0; i + j < n; ++j) b |= static_cast<std::uint64_t>(p[i + j]) << (8 * j);
  v3 ^= b;
  round();
  v0 ^= b;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

bool session_absent(const SessionEntry& e) { return std::holds_alternative<SessionAbsent>(e); }
bool session_pinned(const SessionEntry& e) { return std::holds_alternative<SessionCheckedOut>(e); }

SignalCacheError wrap(StoreError e) { return SignalCacheError{std::string(), std::move(e)}; }

SignalCacheError already_checked_out() { return SignalCacheError{"session is already checked out", std::nullopt}; }

/// Hands a cached record out: moved when nobody else holds it, else copied.
SessionRecord hand_out(std::shared_ptr<const SessionRecord> record) {
  if (record.use_count() == 1) return std::move(const_cast<SessionRecord&>(*record));
  return *record;
}

/// The core take of one session key (the map is locked by the caller).
struct Take {
  enum class Kind { Miss, Record, NoRecord, AlreadyCheckedOut } kind = Kind::Miss;
  std::optional<SessionRecord> record;
  std::uint64_t checkout_id = 0;
  std::uint64_t generation = 0;
};

Take take_for_checkout(detail::CacheMap<SessionEntry>& map, const std::string& key) {
  Take t;
  t.checkout_id = map.checkout_counter;
  map.checkout_counter = map.checkout_counter == UINT64_MAX ? 1 : map.checkout_counter + 1;
  t.generation = map.generation;
  auto it = map.table.find(key);
  if (it != map.table.end() && std::holds_alternative<SessionCheckedOut>(it->second)) {
    t.kind = Take::Kind::AlreadyCheckedOut;
    return t;
  }
  if (it == map.table.end()) return t;
  if (std::holds_alternative<SessionAbsent>(it->second)) {
    it->second = SessionCheckedOut{false, nullptr, t.checkout_id};
    t.kind = Take::Kind::NoRecord;
    return t;
  }
  auto record = std::get<SessionPresent>(std::move(it->second)).record;
  std::shared_ptr<const SessionRecord> retained;
  if (map.prompt.count(key)) retained = record;
  it->second = SessionCheckedOut{true, retained, t.checkout_id};
  t.kind = Take::Kind::Record;
  t.record = hand_out(std::move(record));
  return t;
}

CheckoutGrant grant_of(Take&& t) {
  CheckoutGrant g;
  g.token.had_record = t.kind == Take::Kind::Record;
  g.token.checkout_id = t.checkout_id;
  g.token.generation = t.generation;
  g.record = std::move(t.record);
  return g;
}

}  // namespace

std::string_view address_user_part(std::string_view text) noexcept {
  const auto pos = text.find_first_of("@:");
  return pos == std::string_view::npos ? text : text.substr(0, pos);
}

std::uint64_t user_hash(std::string_view text) noexcept {
  const auto& k = hash_keys();
  return siphash13(text, k.k0, k.k1);
}

namespace detail {
Epoch random_epoch() {
  Epoch e{};
  if (sodium_init() < 0) std::abort();
  randombytes_buf(e.data(), e.size());
  return e;
}
}  // namespace detail

std::optional<SessionRecord> load_session_row(const std::string& address, const std::optional<Bytes>& row,
                                              const Epoch& epoch) {
  if (!row) return std::nullopt;
  auto record = SessionRecord::from_stored(*row, epoch);
  if (record) return std::move(*record);
  cache_logger().error("discarding unreadable session row for addr#{:016x}: {} — recovering with a fresh session",
                       user_hash(address), record.error().message());
  return std::nullopt;
}

// [SignalCacheState helpers]
void SignalCacheState::session_write(const std::string& key, SessionRecord record) {
  if (!record.reservation_disabled && record.reservation_changed) {
    record.reservation_changed = false;
    sessions.prompt.insert(key);
    sessions.prompt_flag->store(true);
  }
  sessions.put(key, SessionPresent{std::make_shared<const SessionRecord>(std::move(record))});
  sessions.deleted.erase(key);
  sessions.dirty.insert(key);
}

void SignalCacheState::compact_sessions() { sessions.compact(capacity, session_absent, session_pinned); }
void SignalCacheState::compact_identities() {
  identities.compact(capacity, [](const detail::IdentityValue& v) { return !v.has_value(); },
                     [](const detail::IdentityValue&) { return false; });
}
void SignalCacheState::compact_sender_keys() {
  sender_keys.compact(capacity, [](const detail::SenderKeyValue& v) { return !v.has_value(); },
                      [](const detail::SenderKeyValue&) { return false; });
}

void SignalCacheState::apply_put_back_queue() {
  if (!put_back_queued.load()) return;
  std::lock_guard g(put_back_mutex);
  std::vector<detail::QueuedPutBack> queue;
  queue.swap(put_back_queue);
  for (auto& q : queue) {
    auto it = sessions.table.find(q.key);
    const bool matches = q.generation == sessions.generation && it != sessions.table.end() &&
                         std::holds_alternative<SessionCheckedOut>(it->second) &&
                         std::get<SessionCheckedOut>(it->second).had_record == q.had_record &&
                         std::get<SessionCheckedOut>(it->second).checkout_id == q.checkout_id;
    if (!matches) continue;
    if (q.record) {
      session_write(q.key, std::move(*q.record));
      if (q.completion) q.completion->store(true);
    } else {
      it->second = SessionAbsent{};
    }
  }
  compact_sessions();
  put_back_queued.store(false);
}

void SignalCacheState::journal_record(std::uint64_t hash) {
  std::lock_guard g(journal_mutex);
  auto& j = journal;
  if (j.writers == 0) j.window_start = j.next_sequence;
  const std::uint64_t old = j.next_sequence;
  const std::uint64_t s = old == UINT64_MAX ? old : old + 1;
  j.next_sequence = s;
  ++j.writers;
  if (old >= UINT64_MAX - 1) return;
  if (j.changes.size() >= 1024) {
    j.floor = j.changes.front().first + 1;
    j.changes.pop_front();
  }
  j.changes.emplace_back(s, hash);
}

void SignalCacheState::journal_end() {
  std::lock_guard g(journal_mutex);
  if (journal.writers > 0) --journal.writers;
}

void SignalCacheState::journal_reset() {
  std::lock_guard g(journal_mutex);
  auto& j = journal;
  if (j.writers == 0) j.window_start = j.next_sequence;
  j.next_sequence = j.next_sequence == UINT64_MAX ? j.next_sequence : j.next_sequence + 1;
  ++j.writers;
  j.floor = j.next_sequence;
  j.changes.clear();
}

// [construction]
SignalCache::SignalCache(std::size_t capacity) : s_(std::make_unique<SignalCacheState>(capacity)) {}
SignalCache::~SignalCache() = default;

std::shared_ptr<SignalCache> SignalCache::create(std::size_t capacity) {
  return std::shared_ptr<SignalCache>(new SignalCache(capacity));
}

bool SignalCache::sessions_need_prompt_write() const noexcept { return s_->sessions.prompt_flag->load(); }
bool SignalCache::sender_keys_need_prompt_write() const noexcept { return s_->sender_keys.prompt_flag->load(); }

namespace {

/// SignalCache::lock: the session lock with queued put-backs applied.
ferrule_support::Task<Guard> lock_sessions(SignalCacheState& s) {
  co_await s.session_lock.lock();
  s.apply_put_back_queue();
  co_return Guard(s.session_lock);
}

}  // namespace

ferrule_support::Task<Guard> SignalCache::lock() { co_return co_await lock_sessions(*s_); }

ferrule_support::Task<void> SignalCache::settle_put_backs() {
  auto guard = co_await lock_sessions(*s_);
}

// [session operations]
namespace {

/// The store-load protocol on the session map for probes and loads.
/// `answer` forms the result from an entry.
template <class Answer, class AnswerFn>
CacheTask<Answer> load_session_entry(SignalCacheState& s, SignalKeyStore& store, std::string key, AnswerFn answer) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool locked_read = attempt == 2;
    auto guard = co_await lock_sessions(s);
    if (auto it = s.sessions.table.find(key); it != s.sessions.table.end()) co_return answer(it->second);
    const Epoch epoch = s.sessions.epoch;
    const std::uint64_t seq = s.sessions.eviction_sequence;
    if (!locked_read) guard.release();
    auto row = co_await store.get_session(key);
    if (!row) co_return std::unexpected(wrap(std::move(row).error()));
    auto record = load_session_row(key, *row, epoch);
    if (!locked_read) guard = co_await lock_sessions(s);
    if (auto it = s.sessions.table.find(key); it != s.sessions.table.end()) co_return answer(it->second);
    if (!locked_read && (s.sessions.epoch != epoch || s.sessions.stale_since(seq, key))) continue;
    if (locked_read && s.sessions.epoch != epoch) record = load_session_row(key, *row, s.sessions.epoch);
    if (record)
      s.sessions.put(key, SessionPresent{std::make_shared<const SessionRecord>(std::move(*record))});
    else
      s.sessions.put(key, SessionAbsent{});
    s.compact_sessions();
    co_return answer(s.sessions.table.at(key));
  }
  co_return std::unexpected(SignalCacheError{"unreachable", std::nullopt});
}

}  // namespace

CacheTask<bool> SignalCache::contains_session(SignalKeyStore& store, std::string address) {
  co_return co_await load_session_entry<bool>(*s_, store, std::move(address), [](const SessionEntry& e) -> CacheResult<bool> {
    if (std::holds_alternative<SessionPresent>(e)) return true;
    if (const auto* c = std::get_if<SessionCheckedOut>(&e)) return c->had_record;
    return false;
  });
}

CacheTask<std::shared_ptr<const SessionRecord>> SignalCache::load_session(SignalKeyStore& store, std::string address) {
  co_return co_await load_session_entry<std::shared_ptr<const SessionRecord>>(
      *s_, store, std::move(address), [](const SessionEntry& e) -> CacheResult<std::shared_ptr<const SessionRecord>> {
        if (const auto* p = std::get_if<SessionPresent>(&e)) return p->record;
        return std::shared_ptr<const SessionRecord>{};
      });
}

ferrule_support::Task<void> SignalCache::put_session(std::string address, SessionRecord record) {
  auto guard = co_await lock_sessions(*s_);
  s_->session_write(address, std::move(record));
  s_->compact_sessions();
}

ferrule_support::Task<void> SignalCache::delete_session(std::string address) {
  auto guard = co_await lock_sessions(*s_);
  s_->sessions.put(address, SessionAbsent{});
  s_->sessions.deleted.insert(address);
  s_->sessions.dirty.erase(address);
}

CacheTask<CheckoutGrant> SignalCache::checkout_session(SignalKeyStore& store, std::string key) {
  auto& s = *s_;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const bool locked_read = attempt == 2;
    auto guard = co_await lock_sessions(s);
    Take take = take_for_checkout(s.sessions, key);
    if (take.kind == Take::Kind::AlreadyCheckedOut) co_return std::unexpected(already_checked_out());
    if (take.kind != Take::Kind::Miss) co_return grant_of(std::move(take));
    const Epoch epoch = s.sessions.epoch;
    const std::uint64_t seq = s.sessions.eviction_sequence;
    if (!locked_read) guard.release();
    auto row = co_await store.get_session(key);
    if (!row) co_return std::unexpected(wrap(std::move(row).error()));
    if (!locked_read) {
      guard = co_await lock_sessions(s);
      if (s.sessions.table.count(key)) {
        Take again = take_for_checkout(s.sessions, key);
        if (again.kind == Take::Kind::AlreadyCheckedOut) co_return std::unexpected(already_checked_out());
        co_return grant_of(std::move(again));
      }
      if (s.sessions.epoch != epoch || s.sessions.stale_since(seq, key)) continue;
    }
    auto record = load_session_row(key, *row, s.sessions.epoch);
    const bool had = record.has_value();
    s.sessions.put(key, SessionCheckedOut{had, nullptr, take.checkout_id});
    s.compact_sessions();
    CheckoutGrant g;
    g.record = std::move(record);
    g.token = CheckoutToken{had, take.checkout_id, take.generation};
    co_return g;
  }
  co_return std::unexpected(SignalCacheError{"unreachable", std::nullopt});
}

TryTake SignalCache::try_take_for_checkout(const std::string& key, CheckoutGrant& grant) {
  auto& s = *s_;
  if (!s.session_lock.try_lock()) return TryTake::NotNow;
  Guard guard(s.session_lock);
  s.apply_put_back_queue();
  if (!s.sessions.table.count(key)) return TryTake::NotNow;
  Take take = take_for_checkout(s.sessions, key);
  if (take.kind == Take::Kind::AlreadyCheckedOut) return TryTake::AlreadyCheckedOut;
  grant = grant_of(std::move(take));
  return TryTake::Taken;
}

PutBackResult SignalCache::put_back(const std::string& key, std::optional<SessionRecord> record, CheckoutToken token) {
  auto& s = *s_;
  PutBackResult out;
  if (token.generation != s.session_generation.load()) {
    out.kind = PutBackResult::Kind::Rejected;
    return out;
  }
  if (s.session_lock.try_lock()) {
    Guard guard(s.session_lock);
    s.apply_put_back_queue();
    auto it = s.sessions.table.find(key);
    const bool matches = token.generation == s.session_generation.load() && token.generation == s.sessions.generation &&
                         it != s.sessions.table.end() && std::holds_alternative<SessionCheckedOut>(it->second) &&
                         std::get<SessionCheckedOut>(it->second).had_record == token.had_record &&
                         std::get<SessionCheckedOut>(it->second).checkout_id == token.checkout_id;
    if (!matches) {
      out.kind = PutBackResult::Kind::Rejected;
      return out;
    }
    if (record)
      s.session_write(key, std::move(*record));
    else
      it->second = SessionAbsent{};
    s.compact_sessions();
    out.kind = PutBackResult::Kind::Applied;
    return out;
  }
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
  out.kind = PutBackResult::Kind::Queued;
  return out;
}

ferrule_support::Task<SignalCache::Stats> SignalCache::stats() {
  Stats st;
  {
    auto guard = co_await lock_sessions(*s_);
    st.sessions = s_->sessions.table.size();
    st.session_dirty = s_->sessions.dirty.size();
    st.session_deleted = s_->sessions.deleted.size();
    st.session_prompt = s_->sessions.prompt.size();
  }
  {
    co_await s_->identity_lock.lock();
    Guard guard(s_->identity_lock);
    st.identities = s_->identities.table.size();
    st.identity_dirty = s_->identities.dirty.size();
    st.identity_deleted = s_->identities.deleted.size();
  }
  {
    co_await s_->sender_key_map_lock.lock();
    Guard guard(s_->sender_key_map_lock);
    st.sender_keys = s_->sender_keys.table.size();
    st.sender_key_dirty = s_->sender_keys.dirty.size();
  }
  {
    co_await s_->pending_lock.lock();
    Guard guard(s_->pending_lock);
    st.pending_pre_keys = s_->pending_pre_keys.size();
  }
  std::lock_guard g(s_->journal_mutex);
  st.journal_next_sequence = s_->journal.next_sequence;
  st.journal_floor = s_->journal.floor;
  st.journal_writers = s_->journal.writers;
  st.journal_changes = s_->journal.changes.size();
  co_return st;
}

ferrule_support::Task<Epoch> SignalCache::session_epoch() {
  auto guard = co_await lock_sessions(*s_);
  co_return s_->sessions.epoch;
}

}  // namespace ferrobase::store
