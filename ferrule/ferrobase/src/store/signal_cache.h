// signal_cache.h - the protocol client's in-memory layer over the Signal
// half of the store: sessions, identity keys and sender-key records, each
// in its own map behind its own asynchronous lock.
//
// Reads answer from memory and fall back to the store; writes and deletes
// only mark the maps; flush() is the one path that writes to the store.
// Sessions are checked out for exclusive use and put back with their token.
//
// [SECTIONS] data model | session operations | identity and sender-key
// operations | user queries and discard | flush | core routines for the
// storage adapter
#ifndef FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_H
#define FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_H

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ferrule/ferrobase/libsignal/protocol/sender_keys.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/async_mutex.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrobase::store {

using SessionRecord = ferrobase_libsignal::protocol::state::SessionRecord;
using SenderKeyRecord = ferrobase_libsignal::protocol::SenderKeyRecord;
using Epoch = ferrobase_libsignal::protocol::state::OwnerId;
using AsyncMutex = ferrobase_libsignal::protocol::storage::AsyncMutex;

/// The cache's error: a text, or a wrapped store error as its cause.
struct SignalCacheError {
  std::string text;
  std::optional<StoreError> cause;
  [[nodiscard]] std::string message() const { return cause ? cause->to_string() : text; }
};

template <class T>
using CacheResult = std::expected<T, SignalCacheError>;
template <class T>
using CacheTask = ferrule_support::Task<CacheResult<T>>;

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

/// The answer of the checkout without waiting.
enum class TryTake : std::uint8_t { Taken, NotNow, AlreadyCheckedOut };

/// User part of an address or identifier text: up to its first '@' or ':'.
[[nodiscard]] std::string_view address_user_part(std::string_view text) noexcept;
/// 64-bit SipHash-1-3 of a text under the process-wide random keys.
[[nodiscard]] std::uint64_t user_hash(std::string_view text) noexcept;

struct SignalCacheState;  // the maps, defined in the implementation

class SignalCache : public std::enable_shared_from_this<SignalCache> {
 public:
  static constexpr std::size_t kDefaultCapacity = 2000;

  /// A new empty cache (random epochs, generation 0, checkout counter 1).
  static std::shared_ptr<SignalCache> create(std::size_t capacity = kDefaultCapacity);
  ~SignalCache();

  // [session operations]
  CacheTask<bool> contains_session(SignalKeyStore& store, std::string address);
  CacheTask<std::shared_ptr<const SessionRecord>> load_session(SignalKeyStore& store, std::string address);
  ferrule_support::Task<void> put_session(std::string address, SessionRecord record);
  ferrule_support::Task<void> delete_session(std::string address);
  /// Fails with "session is already checked out" while another holder has it.
  CacheTask<CheckoutGrant> checkout_session(SignalKeyStore& store, std::string address);

  // [identity and sender-key operations]
  CacheTask<std::optional<std::shared_ptr<const Bytes>>> get_identity(SignalKeyStore& store, std::string address);
  ferrule_support::Task<void> put_identity(std::string address, Bytes key);
  ferrule_support::Task<void> delete_identity(std::string address);
  CacheTask<std::shared_ptr<const SenderKeyRecord>> load_sender_key(SignalKeyStore& store, std::string name);
  /// The sender-key write (marks dirty; consumes reservation_changed).
  ferrule_support::Task<void> store_sender_key(std::string name, SenderKeyRecord record);
  ferrule_support::Task<std::shared_ptr<AsyncMutex>> sender_key_lock(std::string name);
  ferrule_support::Task<void> delete_sender_key(std::string name);

  // [user queries and discard]
  CacheTask<bool> knows_user(SignalKeyStore& store, std::string text);
  ferrule_support::Task<bool> has_unflushed_for_user(std::string user);
  ferrule_support::Task<void> discard_unflushed();
  /// Remembers a consumed one-time pre-key for removal once its session is stored.
  ferrule_support::Task<void> defer_pre_key_removal(std::string address, std::uint32_t pre_key_id);

  // [flush]
  CacheTask<void> flush(SignalKeyStore& store);

  // [core routines for the storage adapter]
  /// The session lock with queued put-backs applied; released with the guard.
  ferrule_support::Task<ferrobase_libsignal::protocol::storage::AsyncLockGuard> lock();
  /// Takes the session lock (applying queued put-backs) and releases it.
  ferrule_support::Task<void> settle_put_backs();
  /// The checkout without waiting: NotNow when the lock is busy or the key is not cached.
  TryTake try_take_for_checkout(const std::string& address, CheckoutGrant& grant);
  /// Returns a checked-out record (or none); never waits for the session lock.
  PutBackResult put_back(const std::string& address, std::optional<SessionRecord> record, CheckoutToken token);
  /// True when the session map's prompt-write set is non-empty.
  [[nodiscard]] bool sessions_need_prompt_write() const noexcept;
  [[nodiscard]] bool sender_keys_need_prompt_write() const noexcept;

  // [inspection, for tests and diagnostics]
  struct Stats {
    std::size_t sessions = 0, identities = 0, sender_keys = 0;
    std::size_t session_dirty = 0, session_deleted = 0, session_prompt = 0;
    std::size_t identity_dirty = 0, identity_deleted = 0, sender_key_dirty = 0;
    std::size_t pending_pre_keys = 0;
    std::uint64_t journal_next_sequence = 0, journal_floor = 0, journal_writers = 0;
    std::size_t journal_changes = 0;
  };
  ferrule_support::Task<Stats> stats();
  /// The session map's epoch (the owner id of records it writes).
  ferrule_support::Task<Epoch> session_epoch();

 private:
  explicit SignalCache(std::size_t capacity);

  std::unique_ptr<SignalCacheState> s_;
};

}  // namespace ferrobase::store

#endif  // FERRULE_FERROBASE_SRC_STORE_SIGNAL_CACHE_H
