// interfaces.h - the five storage interfaces through which the engine
// reaches sessions, identities, pre-keys, signed pre-keys and sender keys.
//
// Sessions are checked out for exclusive use and put back with the proof of
// the checkout. Several operations come in pairs: an asynchronous one and a
// synchronous fast path that answers at once or answers NotNow (nullopt);
// the engine tries the fast path first. Fast paths never wait.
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
#include "ferrule/ferrobase/libsignal/protocol/storage/async_mutex.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrobase_libsignal::protocol::storage {

using core::ProtocolAddress;
using core::PublicKey32;
using core::SignalError;
using state::SessionRecord;
using store::SenderKeyName;

template <class T>
using Result = std::expected<T, SignalError>;
template <class T>
using Task = ferrule_support::Task<T>;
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
  virtual Task<Result<std::optional<SessionRecord>>> load_session(ProtocolAddress address) = 0;
  virtual Task<Result<void>> prefetch_sessions(std::vector<ProtocolAddress> addresses) = 0;
  virtual Task<Result<SessionCheckoutGrant>> checkout_session(ProtocolAddress address) = 0;
  virtual FastPath<SessionCheckoutGrant> try_checkout_session(const ProtocolAddress& address) = 0;
  virtual Task<Result<bool>> contains_session(ProtocolAddress address) = 0;
  virtual FastPath<bool> try_contains_session(const ProtocolAddress& address) = 0;
  virtual Task<Result<void>> store_session(ProtocolAddress address, SessionRecord record) = 0;
  virtual PutBackOutcome put_back_session(const ProtocolAddress& address, SessionRecord record,
                                          std::uint64_t checkout_id, std::uint64_t generation,
                                          bool had_record) = 0;
  virtual void release_checkout(const ProtocolAddress& address, std::uint64_t checkout_id,
                                std::uint64_t generation) = 0;
  virtual Task<void> settle_put_backs() = 0;
};

class IdentityKeyRecordStore {
 public:
  virtual ~IdentityKeyRecordStore() = default;
  virtual Task<Result<store::IdentityKeyPair>> get_identity_key_pair() = 0;
  virtual Task<Result<std::uint32_t>> get_local_registration_id() = 0;
  /// True when a different key was stored for the address before.
  virtual Task<Result<bool>> save_identity(ProtocolAddress address, PublicKey32 key) = 0;
  virtual FastPath<bool> try_save_identity(const ProtocolAddress& address, const PublicKey32& key) = 0;
  virtual Task<Result<bool>> is_trusted_identity(ProtocolAddress address, PublicKey32 key,
                                                 TrustDirection direction) = 0;
  virtual FastPath<bool> try_is_trusted_identity(const ProtocolAddress& address, const PublicKey32& key,
                                                 TrustDirection direction) = 0;
  virtual Task<Result<std::optional<PublicKey32>>> get_identity(ProtocolAddress address) = 0;
};

class PreKeyRecordStore {
 public:
  virtual ~PreKeyRecordStore() = default;
  /// InvalidPreKeyId when none is stored.
  virtual Task<Result<store::PreKeyRecord>> get_pre_key(std::uint32_t id) = 0;
  virtual Task<Result<void>> save_pre_key(std::uint32_t id, store::PreKeyRecord record) = 0;
  virtual Task<Result<void>> remove_pre_key(std::uint32_t id) = 0;
};

class SignedPreKeyRecordStore {
 public:
  virtual ~SignedPreKeyRecordStore() = default;
  virtual Task<Result<store::SignedPreKeyRecord>> get_signed_pre_key(std::uint32_t id) = 0;
  virtual Task<Result<void>> save_signed_pre_key(std::uint32_t id, store::SignedPreKeyRecord record) = 0;
};

class SenderKeyRecordStore {
 public:
  virtual ~SenderKeyRecordStore() = default;
  virtual Task<Result<void>> store_sender_key(SenderKeyName name, SenderKeyRecord record) = 0;
  virtual Task<Result<std::optional<SenderKeyRecord>>> load_sender_key(SenderKeyName name) = 0;
  /// The shared lock that serialises work on the name.
  virtual Task<std::shared_ptr<AsyncMutex>> sender_key_lock(SenderKeyName name) = 0;
  virtual Task<std::shared_ptr<AsyncMutex>> sender_key_setup_lock(SenderKeyName name) = 0;
};

// [provided operations]
Task<Result<bool>> resolve_is_trusted_identity(IdentityKeyRecordStore& store, ProtocolAddress address,
                                               PublicKey32 key, TrustDirection direction);
Task<Result<bool>> resolve_save_identity(IdentityKeyRecordStore& store, ProtocolAddress address, PublicKey32 key);
Task<Result<bool>> resolve_contains_session(SessionRecordStore& store, ProtocolAddress address);

}  // namespace ferrobase_libsignal::protocol::storage

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_STORAGE_INTERFACES_H
