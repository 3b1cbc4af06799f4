// signal_store_adapter.h - the protocol client's one implementation of the
// Signal engine's five storage interfaces, over the client's Signal cache
// and the store of its device record.
//
//   SignalStoreAdapter stores(client->persistence(), client->signal_cache());
//   auto plain = co_await decrypt_signal_message_checked_out(std::move(message), address, stores, stores);
//
// Sessions, peer identities and sender keys go through the Signal cache
// (the store behind it on a miss); their writes stay in the cache until its
// next flush. The own identity key pair and registration id come from the
// device record's snapshot; one-time and signed pre-keys are read from and
// written to the store directly. Each operation that the engine may take
// on a fast path answers at once or NotNow; a store or cache failure
// reaches the engine as SignalError::BackendError with a context name
// ("backend", "get_identity", "stored record", "get_identity_key_pair",
// "get_local_registration_id").
//
// The adapter holds two shared handles and nothing else: copies are cheap
// and independent, and it may be used from tasks on any executor.
#ifndef FERRULE_SRC_CLIENT_SIGNAL_STORE_SIGNAL_STORE_ADAPTER_H
#define FERRULE_SRC_CLIENT_SIGNAL_STORE_SIGNAL_STORE_ADAPTER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/storage/interfaces.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::signal_store {

namespace storage = ferrule::ferrobase::libsignal::protocol::storage;
using ferrule::ferrobase::libsignal::core::ProtocolAddress;
using ferrule::ferrobase::libsignal::core::PublicKey32;
using ferrule::ferrobase::libsignal::core::SignalError;
using ferrule::ferrobase::store::SignalCache;
using ferrule::store::persistence_manager::PersistenceManager;

/// The log target of the adapter.
inline constexpr std::string_view kLogTarget = "ferrule::client::signal_store";

/// The context names the engine sees in BackendError.
inline constexpr std::string_view kBackendContext = "backend";
inline constexpr std::string_view kStoredRecordContext = "stored record";
inline constexpr std::string_view kGetIdentityContext = "get_identity";
inline constexpr std::string_view kIdentityKeyPairContext = "get_identity_key_pair";
inline constexpr std::string_view kRegistrationIdContext = "get_local_registration_id";

class SignalStoreAdapter final : public storage::SessionRecordStore,
                                 public storage::IdentityKeyRecordStore,
                                 public storage::PreKeyRecordStore,
                                 public storage::SignedPreKeyRecordStore,
                                 public storage::SenderKeyRecordStore {
 public:
  template <class T>
  using Result = storage::Result<T>;
  template <class T>
  using Task = storage::Task<T>;
  using SessionRecord = storage::SessionRecord;
  using SenderKeyRecord = ferrule::ferrobase::libsignal::protocol::SenderKeyRecord;
  using SenderKeyName = storage::SenderKeyName;
  using AsyncMutex = ferrule::ferrobase::support::AsyncMutex;

  /// Both handles are required.
  SignalStoreAdapter(std::shared_ptr<PersistenceManager> persistence, std::shared_ptr<SignalCache> cache);

  // [sessions]
  /// A copy of the cached record; the cache keeps its own.
  Task<Result<std::optional<SessionRecord>>> load_session(ProtocolAddress address) override;
  /// The records of every address the cache does not know, read with one
  /// store call.
  Task<Result<void>> prefetch_sessions(std::vector<ProtocolAddress> addresses) override;
  Task<Result<storage::SessionCheckoutGrant>> checkout_session(ProtocolAddress address) override;
  storage::FastPath<storage::SessionCheckoutGrant> try_checkout_session(const ProtocolAddress& address) override;
  Task<Result<bool>> contains_session(ProtocolAddress address) override;
  storage::FastPath<bool> try_contains_session(const ProtocolAddress& address) override;
  /// Never fails; the record reaches the store with the cache's next flush.
  Task<Result<void>> store_session(ProtocolAddress address, SessionRecord record) override;
  storage::PutBackOutcome put_back_session(const ProtocolAddress& address, SessionRecord record,
                                           std::uint64_t checkout_id, std::uint64_t generation,
                                           bool had_record) override;
  void release_checkout(const ProtocolAddress& address, std::uint64_t checkout_id,
                        std::uint64_t generation) override;
  Task<void> settle_put_backs() override;

  // [identities]
  Task<Result<ferrule::ferrobase::libsignal::store::IdentityKeyPair>> get_identity_key_pair() override;
  Task<Result<std::uint32_t>> get_local_registration_id() override;
  /// True when a different key was stored for the address before.
  Task<Result<bool>> save_identity(ProtocolAddress address, PublicKey32 key) override;
  storage::FastPath<bool> try_save_identity(const ProtocolAddress& address, const PublicKey32& key) override;
  /// Every key is trusted: a changed key is reported by save_identity.
  Task<Result<bool>> is_trusted_identity(ProtocolAddress address, PublicKey32 key,
                                         storage::TrustDirection direction) override;
  storage::FastPath<bool> try_is_trusted_identity(const ProtocolAddress& address, const PublicKey32& key,
                                                  storage::TrustDirection direction) override;
  Task<Result<std::optional<PublicKey32>>> get_identity(ProtocolAddress address) override;

  // [pre-keys and signed pre-keys]
  /// InvalidPreKeyId when the store holds none.
  Task<Result<ferrule::ferrobase::libsignal::store::PreKeyRecord>> get_pre_key(std::uint32_t id) override;
  /// Stored at once, as not yet uploaded.
  Task<Result<void>> save_pre_key(std::uint32_t id, ferrule::ferrobase::libsignal::store::PreKeyRecord record) override;
  Task<Result<void>> remove_pre_key(std::uint32_t id) override;
  /// The device's current signed pre-key, or one the store retains;
  /// InvalidSignedPreKeyId (after a second look) for any other id.
  Task<Result<ferrule::ferrobase::libsignal::store::SignedPreKeyRecord>> get_signed_pre_key(std::uint32_t id) override;
  /// Writes nothing: signed pre-keys are the device record's business.
  Task<Result<void>> save_signed_pre_key(std::uint32_t id,
                                         ferrule::ferrobase::libsignal::store::SignedPreKeyRecord record) override;

  // [sender keys]
  Task<Result<void>> store_sender_key(SenderKeyName name, SenderKeyRecord record) override;
  Task<Result<std::optional<SenderKeyRecord>>> load_sender_key(SenderKeyName name) override;
  Task<std::shared_ptr<AsyncMutex>> sender_key_lock(SenderKeyName name) override;
  /// The lock of the name followed by "::setup": another lock than sender_key_lock's.
  Task<std::shared_ptr<AsyncMutex>> sender_key_setup_lock(SenderKeyName name) override;

  // [client operations]
  /// Notes that a pre-key message from `address` consumed one-time pre-key
  /// `id`: the cache's flush removes it from the store once the session it
  /// built is stored. Cannot fail.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> record_consumed_prekey(ProtocolAddress address,
                                                                               std::uint32_t id);
  /// A separately owned copy over the same two handles.
  [[nodiscard]] std::unique_ptr<SignalStoreAdapter> clone() const;

  [[nodiscard]] const std::shared_ptr<PersistenceManager>& persistence() const noexcept { return persistence_; }
  [[nodiscard]] const std::shared_ptr<SignalCache>& cache() const noexcept { return cache_; }

 private:
  std::shared_ptr<PersistenceManager> persistence_;
  std::shared_ptr<SignalCache> cache_;
};

}  // namespace ferrule::client::signal_store

#endif  // FERRULE_SRC_CLIENT_SIGNAL_STORE_SIGNAL_STORE_ADAPTER_H
