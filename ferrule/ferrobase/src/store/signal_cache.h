// signal_cache.h - the protocol client's in-memory layer over the Signal
// half of the store: sessions, identity keys and sender-key records, each
// in its own map behind its own asynchronous lock.
//
// Reads answer from memory and fall back to the store; writes and deletes
// only mark the maps; flush() is the one path that writes to the store.
// Sessions are checked out for exclusive use and put back with their token.
// A checkout or load of an address that another task has checked out waits
// its turn (first come, first served) until that checkout ends, for at most
// the cache's checkout wait limit.
//
// Every operation may be called from tasks on any executor and thread; the
// cache must outlive the operations running on it.
//
// [SECTIONS] options | session operations | identity and sender-key
// operations | user queries and discard | flush | core routines for the
// storage adapter | inspection
#ifndef FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_H
#define FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/sender_keys.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"
#include "ferrule/ferrobase/src/store/backend_vocabulary.h"
#include "ferrule/ferrobase/src/store/signal_cache_error.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::ferrobase::store {

using SessionRecord = ferrule::ferrobase::libsignal::protocol::state::SessionRecord;
using SenderKeyRecord = ferrule::ferrobase::libsignal::protocol::SenderKeyRecord;
using Epoch = ferrule::ferrobase::libsignal::protocol::state::OwnerId;

class CheckoutWaitTimer;

template <class T>
using CacheResult = std::expected<T, SignalCacheError>;
template <class T>
using CacheTask = ferrule::ferrobase::support::Task<CacheResult<T>>;

/// Held by whoever checked a session out. A put-back applies only while all
/// three still match.
struct CheckoutToken {
  bool had_record = false;
  std::uint64_t checkout_id = 0;
  std::uint64_t generation = 0;
};

/// A checked-out record (none when the address has no usable session).
struct CheckoutGrant {
  std::optional<SessionRecord> record;
  CheckoutToken token;
};

/// The answer of a put-back.
struct PutBackResult {
  enum class Kind : std::uint8_t { Applied, Rejected, Queued };
  Kind kind = Kind::Applied;
  std::shared_ptr<std::atomic<bool>> completion;  // Queued put-backs with a record
};

/// A cached identity: the key bytes, or null when the store is known to
/// hold none.
struct CachedIdentity {
  std::shared_ptr<const Bytes> key;
};

/// The identity change log as of one moment (see SignalCache::change_log).
struct ChangeLogState {
  /// Sequence number of the latest change or wipe (0 before any).
  std::uint64_t last_seq = 0;
  /// Lowest sequence number the kept changes still answer for.
  std::uint64_t valid_from = 0;
  /// Changes (or a wipe) noted but not yet applied to the cache.
  std::uint64_t in_flight = 0;
  /// last_seq as it was when in_flight last rose from 0.
  std::uint64_t window_start = 0;
  /// Changes kept (at most 1024).
  std::size_t entries = 0;
};

/// The answer of the checkout without waiting: NotNow sends the caller to
/// checkout_session(), which reads the store or waits its turn.
enum class TryTake : std::uint8_t { Taken, NotNow };

/// User part of an address or identifier text: up to its first '@' or ':'.
[[nodiscard]] std::string_view address_user_part(std::string_view text) noexcept;
/// 64-bit SipHash-1-3 of a text under the process-wide random keys.
[[nodiscard]] std::uint64_t user_hash(std::string_view text) noexcept;

struct SignalCacheState;  // the maps, defined in detail/signal_cache_state.h

class SignalCache {
 public:
  // [options]
  /// The protocol client's capacity of each map.
  static constexpr std::size_t kDefaultCapacity = 2000;
  /// How long a checkout or load waits for another task's checkout of the
  /// same address. A holder keeps a session only while it encrypts or
  /// decrypts one message, which takes milliseconds plus a few store reads
  /// (retried while the database is busy); 30 s leaves ample room for a
  /// loaded device and still turns a checkout that is never returned into a
  /// clear error instead of a chat that hangs.
  static constexpr std::chrono::milliseconds kDefaultCheckoutWaitLimit{30'000};

  struct Options {
    std::size_t capacity = kDefaultCapacity;
    std::chrono::milliseconds checkout_wait_limit = kDefaultCheckoutWaitLimit;
    /// Arms the wait limit; null = a steady-clock timer (tests pass their own).
    std::shared_ptr<CheckoutWaitTimer> wait_timer;
    /// Test seam: called by a put-back that found the session lock busy,
    /// before it queues itself. Tests let the lock go here to replay the
    /// moment a holder leaves just before the put-back is queued.
    std::function<void()> on_put_back_contended;
  };

  /// A new empty cache (random epochs, generation 0, checkout counter 1).
  [[nodiscard]] static std::shared_ptr<SignalCache> create(std::size_t capacity = kDefaultCapacity);
  [[nodiscard]] static std::shared_ptr<SignalCache> create(Options options);
  ~SignalCache();
  SignalCache(const SignalCache&) = delete;
  SignalCache& operator=(const SignalCache&) = delete;

  // [session operations]
  /// Whether the address has a session (a checked-out one counts when it had
  /// a record at checkout). Store read errors are returned.
  [[nodiscard]] CacheTask<bool> contains_session(SignalKeyStore& store, std::string address);
  /// The shared record, or null when the address has no usable session. A
  /// checked-out session is waited for (its turn in line, bounded by the
  /// wait limit) and read as it is put back.
  [[nodiscard]] CacheTask<std::shared_ptr<const SessionRecord>> load_session(SignalKeyStore& store,
                                                                             std::string address);
  /// Replaces whatever is cached (a checkout included) and marks it dirty.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> put_session(std::string address, SessionRecord record);
  /// Marks the address's session deleted (a checkout included).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> delete_session(std::string address);
  /// Checks the session out for exclusive use. While another task has it,
  /// waits in line; fails with CheckoutTimedOut after the wait limit. A task
  /// must not check out an address it already holds: it would wait for
  /// itself until the limit.
  [[nodiscard]] CacheTask<CheckoutGrant> checkout_session(SignalKeyStore& store, std::string address);
  /// Reads the sessions of the addresses the cache does not know with one
  /// store call and caches them (present or absent). A row whose address
  /// was stored, loaded or evicted meanwhile is left out: the cache keeps
  /// what it holds. Changes nothing visible but the misses it saves.
  [[nodiscard]] CacheTask<void> prefetch_sessions(SignalKeyStore& store, std::vector<std::string> addresses);

  // [identity and sender-key operations]
  [[nodiscard]] CacheTask<std::optional<std::shared_ptr<const Bytes>>> get_identity(SignalKeyStore& store,
                                                                                    std::string address);
  [[nodiscard]] ferrule::ferrobase::support::Task<void> put_identity(std::string address, Bytes key);
  [[nodiscard]] ferrule::ferrobase::support::Task<void> delete_identity(std::string address);
  /// The cached identity without waiting: none when the identity lock is
  /// busy or the address is not cached (the caller then uses get_identity).
  [[nodiscard]] std::optional<CachedIdentity> try_get_identity(const std::string& address);
  /// put_identity without waiting: false, and nothing changed (not even the
  /// change log), when the identity lock is busy.
  [[nodiscard]] bool try_put_identity(const std::string& address, const Bytes& key);
  /// The identity change log: each identity stored over different bytes
  /// (or for an address the cache had never seen) and each removal adds
  /// its user's hash under a new sequence number; a discard wipes it. Code
  /// that compares last_seq before and after a slow step learns whether an
  /// identity may have changed meanwhile. Never waits for an async lock.
  [[nodiscard]] ChangeLogState change_log() const;
  /// True when the log can vouch that no identity of `user` (the text up to
  /// '@' or ':') changed after sequence number `since`, nor is a change in
  /// flight.
  [[nodiscard]] bool identity_unchanged_since(std::uint64_t since, std::string_view user) const;
  /// A change of one user's keys under way; the log counts it in flight
  /// until this is dropped. Must not outlive its cache.
  class UserChange {
   public:
    UserChange(UserChange&& other) noexcept;
    UserChange& operator=(UserChange&&) = delete;
    UserChange(const UserChange&) = delete;
    UserChange& operator=(const UserChange&) = delete;
    ~UserChange();

   private:
    friend class SignalCache;
    explicit UserChange(SignalCacheState& state) noexcept : state_(&state) {}
    SignalCacheState* state_;
  };
  /// Logs a change of `user` (the text up to '@' or ':') whose writes are
  /// about to start, such as the removal of its sessions: from now on
  /// identity_unchanged_since() answers false for the user, and the change
  /// counts as in flight until the returned guard is dropped (after the
  /// writes and their flush).
  [[nodiscard]] UserChange begin_user_change(std::string_view user);
  /// The shared record, or null when none is stored. A stored row that does
  /// not decode fails with UnreadableSenderKey.
  [[nodiscard]] CacheTask<std::shared_ptr<const SenderKeyRecord>> load_sender_key(SignalKeyStore& store,
                                                                                  std::string name);
  /// The sender-key write (marks dirty; consumes reservation_changed).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> store_sender_key(std::string name, SenderKeyRecord record);
  /// The lock that serialises work on one sender-key name: calls for one
  /// name answer the same lock as long as anyone keeps it.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>> sender_key_lock(
      std::string name);
  [[nodiscard]] ferrule::ferrobase::support::Task<void> delete_sender_key(std::string name);

  // [user queries and discard]
  [[nodiscard]] CacheTask<bool> knows_user(SignalKeyStore& store, std::string text);
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> has_unflushed_for_user(std::string user);
  /// Drops every cached session that is neither checked out nor carrying an
  /// unflushed change (done when a connection ends, to free memory); the
  /// change marks stay for the next flush.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> drop_idle();
  /// Drops everything unflushed and starts a new epoch; put-backs of earlier
  /// checkouts are rejected, and tasks waiting for a checkout start over.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> discard_unflushed();
  /// Remembers a consumed one-time pre-key for removal once its session is stored.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> defer_pre_key_removal(std::string address,
                                                                  std::uint32_t pre_key_id);

  // [flush]
  /// Writes every marked change in batches. On a store failure the error
  /// names the failed operation and carries the store's error; what was not
  /// confirmed stays marked for the next flush.
  [[nodiscard]] CacheTask<void> flush(SignalKeyStore& store);

  // [core routines for the storage adapter]
  /// The session lock with queued put-backs applied; released with the
  /// hold, which also applies the put-backs queued while it was held.
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> lock();
  /// Takes the session lock (applying queued put-backs) and releases it.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> settle_put_backs();
  /// The checkout without waiting: NotNow when the lock is busy, the key is
  /// not cached or it is checked out (the last two use up a checkout id,
  /// like any attempt).
  [[nodiscard]] TryTake try_take_for_checkout(const std::string& address, CheckoutGrant& grant);
  /// The session probe without waiting: none when the lock is busy or the
  /// address is not cached (the caller then uses contains_session()).
  [[nodiscard]] std::optional<bool> try_has_session(const std::string& address);
  /// put_session without waiting: false when the lock is busy, and then
  /// `record` is left with the caller untouched.
  [[nodiscard]] bool try_store_session(const std::string& address, SessionRecord& record);
  /// Returns a checked-out record (or none); never waits for the session
  /// lock. When the lock is busy the put-back is queued, and applied (its
  /// waiters served) by whoever holds the lock at the latest when it lets go.
  [[nodiscard]] PutBackResult put_back(const std::string& address, std::optional<SessionRecord> record,
                                       CheckoutToken token);
  /// True when the session map's prompt-write set is non-empty.
  [[nodiscard]] bool sessions_need_prompt_write() const noexcept;
  [[nodiscard]] bool sender_keys_need_prompt_write() const noexcept;
  /// True while put-backs made without the session lock wait to be applied
  /// by whoever holds it (they are in when lock() or settle_put_backs() ends).
  [[nodiscard]] bool put_backs_waiting() const noexcept;

  // [inspection, for tests and diagnostics]
  struct Stats {
    std::size_t sessions = 0, identities = 0, sender_keys = 0;
    std::size_t session_dirty = 0, session_deleted = 0, session_prompt = 0;
    std::size_t identity_dirty = 0, identity_deleted = 0, sender_key_dirty = 0;
    std::size_t pending_pre_keys = 0;
    /// Tasks waiting for another task's checkout (not yet served or timed out).
    std::size_t session_waiters = 0;
    ChangeLogState change_log;
  };
  [[nodiscard]] ferrule::ferrobase::support::Task<Stats> stats();
  /// Holds the identity lock until the hold is let go (tests and
  /// diagnostics: what the operations that never wait do meanwhile).
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::support::AsyncHold> lock_identities();
  /// The session map's epoch (the owner id of records it writes).
  [[nodiscard]] ferrule::ferrobase::support::Task<Epoch> session_epoch();
  /// The sender-key map's epoch.
  [[nodiscard]] ferrule::ferrobase::support::Task<Epoch> sender_key_epoch();

 private:
  explicit SignalCache(Options options);

  std::unique_ptr<SignalCacheState> s_;
};

}  // namespace ferrule::ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_H
