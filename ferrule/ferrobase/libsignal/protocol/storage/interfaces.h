// interfaces.h - the five storage interfaces through which the engine
// reaches sessions, identities, pre-keys, signed pre-keys and sender keys.
//
// Sessions are checked out for exclusive use and put back with the proof of
// the checkout. A checkout of an address that another task has checked out
// does not fail: it waits its turn (first come, first served) until that
// checkout ends, for at most the store's wait limit; only a wait that runs
// out fails. Several operations come in pairs: an asynchronous one and a
// synchronous fast path that answers at once or answers NotNow (nullopt);
// the engine tries the fast path first and takes the asynchronous one on
// NotNow. Fast paths never wait and never fail because the address is busy.
//
// Every operation may be called from tasks on any executor and thread; the
// store must outlive the operations running on it.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_INTERFACES_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_INTERFACES_H

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/core/protocol_address.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_keys.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::ferrobase::libsignal::protocol::storage {

using core::ProtocolAddress;
using core::PublicKey32;
using core::SignalError;
using state::SessionRecord;
using store::SenderKeyName;

template <class T>
using Result = std::expected<T, SignalError>;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;
/// The answer of a fast path: nullopt means NotNow.
template <class T>
using FastPath = std::optional<Result<T>>;

enum class TrustDirection : std::uint8_t { Sending, Receiving };

/// What a checkout hands out: the record (none when no session is stored),
/// the checkout id (0 = not tracked) and the generation.
struct SessionCheckoutGrant {
  std::optional<SessionRecord> record;
  std::uint64_t checkout_id = 0;
  std::uint64_t generation = 0;
};

/// The answer of a put-back.
struct PutBackOutcome {
  enum class Kind : std::uint8_t { Applied, Changed, Queued, NotTracked };
  Kind kind = Kind::Applied;
  /// Queued: turns true if and when the put-back is applied.
  std::shared_ptr<std::atomic<bool>> completion;
  /// NotTracked: the record handed back unchanged.
  std::optional<SessionRecord> record;
};

class SessionRecordStore {
 public:
  virtual ~SessionRecordStore() = default;
  /// A copy of the address's record, or none when it has no session. While
  /// another task has the address checked out, waits its turn and reads the
  /// record as that checkout leaves it; fails when the wait limit runs out.
  [[nodiscard]] virtual Task<Result<std::optional<SessionRecord>>> load_session(ProtocolAddress address) = 0;
  /// Reads the records of `addresses` ahead of use; changes nothing visible.
  [[nodiscard]] virtual Task<Result<void>> prefetch_sessions(std::vector<ProtocolAddress> addresses) = 0;
  /// Checks the address's session out for exclusive use (the grant's record
  /// is none when no session is stored). While another task holds a
  /// checkout of the address, waits in arrival order until it is put back or
  /// released, then takes it; fails only when the store's wait limit runs
  /// out first, or on a store error. A task must not check out an address
  /// it already holds: it would wait for itself until the limit.
  [[nodiscard]] virtual Task<Result<SessionCheckoutGrant>> checkout_session(ProtocolAddress address) = 0;
  /// The checkout without waiting: NotNow when it cannot be granted at once
  /// (the record must be read, or another task holds the address or the
  /// store's lock); the caller then takes checkout_session().
  [[nodiscard]] virtual FastPath<SessionCheckoutGrant> try_checkout_session(const ProtocolAddress& address) = 0;
  /// Whether the address has a session; a checked-out session counts when
  /// it had a record at checkout. Never waits for a checkout.
  [[nodiscard]] virtual Task<Result<bool>> contains_session(ProtocolAddress address) = 0;
  /// contains_session() without waiting, or NotNow.
  [[nodiscard]] virtual FastPath<bool> try_contains_session(const ProtocolAddress& address) = 0;
  /// Replaces the address's record, a checkout of it included (whose
  /// put-back is then refused).
  [[nodiscard]] virtual Task<Result<void>> store_session(ProtocolAddress address, SessionRecord record) = 0;
  /// Returns a checked-out record with the proof of its checkout. Applied
  /// when the checkout is still current; Changed when the session was
  /// replaced, deleted or cleared meanwhile; Queued when the store is busy
  /// (its completion turns true if it is applied); NotTracked hands the
  /// record back for store_session(). Never waits; the next waiting task is
  /// served once it is applied.
  [[nodiscard]] virtual PutBackOutcome put_back_session(const ProtocolAddress& address, SessionRecord record,
                                                        std::uint64_t checkout_id, std::uint64_t generation,
                                                        bool had_record) = 0;
  /// Ends a checkout without a record to return (the address keeps no
  /// session); does nothing when the checkout is no longer current. Never
  /// waits; the next waiting task is served.
  virtual void release_checkout(const ProtocolAddress& address, std::uint64_t checkout_id,
                                std::uint64_t generation) = 0;
  /// Completes when every queued put-back has been applied or refused.
  [[nodiscard]] virtual Task<void> settle_put_backs() = 0;
};

class IdentityKeyRecordStore {
 public:
  virtual ~IdentityKeyRecordStore() = default;
  [[nodiscard]] virtual Task<Result<store::IdentityKeyPair>> get_identity_key_pair() = 0;
  [[nodiscard]] virtual Task<Result<std::uint32_t>> get_local_registration_id() = 0;
  /// True when a different key was stored for the address before.
  [[nodiscard]] virtual Task<Result<bool>> save_identity(ProtocolAddress address, PublicKey32 key) = 0;
  [[nodiscard]] virtual FastPath<bool> try_save_identity(const ProtocolAddress& address, const PublicKey32& key) = 0;
  [[nodiscard]] virtual Task<Result<bool>> is_trusted_identity(ProtocolAddress address, PublicKey32 key,
                                                 TrustDirection direction) = 0;
  [[nodiscard]] virtual FastPath<bool> try_is_trusted_identity(const ProtocolAddress& address, const PublicKey32& key,
                                                 TrustDirection direction) = 0;
  [[nodiscard]] virtual Task<Result<std::optional<PublicKey32>>> get_identity(ProtocolAddress address) = 0;
};

class PreKeyRecordStore {
 public:
  virtual ~PreKeyRecordStore() = default;
  /// InvalidPreKeyId when none is stored.
  [[nodiscard]] virtual Task<Result<store::PreKeyRecord>> get_pre_key(std::uint32_t id) = 0;
  [[nodiscard]] virtual Task<Result<void>> save_pre_key(std::uint32_t id, store::PreKeyRecord record) = 0;
  [[nodiscard]] virtual Task<Result<void>> remove_pre_key(std::uint32_t id) = 0;
};

class SignedPreKeyRecordStore {
 public:
  virtual ~SignedPreKeyRecordStore() = default;
  [[nodiscard]] virtual Task<Result<store::SignedPreKeyRecord>> get_signed_pre_key(std::uint32_t id) = 0;
  [[nodiscard]] virtual Task<Result<void>> save_signed_pre_key(std::uint32_t id, store::SignedPreKeyRecord record) = 0;
};

class SenderKeyRecordStore {
 public:
  virtual ~SenderKeyRecordStore() = default;
  [[nodiscard]] virtual Task<Result<void>> store_sender_key(SenderKeyName name, SenderKeyRecord record) = 0;
  [[nodiscard]] virtual Task<Result<std::optional<SenderKeyRecord>>> load_sender_key(SenderKeyName name) = 0;
  /// The lock that serialises work on the name's sender key: calls for one
  /// name answer the same lock as long as anyone keeps it.
  [[nodiscard]] virtual Task<std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>> sender_key_lock(SenderKeyName name) = 0;
  /// The lock that serialises setting up the name's sender key.
  [[nodiscard]] virtual Task<std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>> sender_key_setup_lock(
      SenderKeyName name) = 0;
};

// [provided operations]
[[nodiscard]] Task<Result<bool>> resolve_is_trusted_identity(IdentityKeyRecordStore& store, ProtocolAddress address,
                                               PublicKey32 key, TrustDirection direction);
[[nodiscard]] Task<Result<bool>> resolve_save_identity(IdentityKeyRecordStore& store, ProtocolAddress address, PublicKey32 key);
[[nodiscard]] Task<Result<bool>> resolve_contains_session(SessionRecordStore& store, ProtocolAddress address);

}  // namespace ferrule::ferrobase::libsignal::protocol::storage

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_INTERFACES_H
