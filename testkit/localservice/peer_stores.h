// peer_stores.h - the in-memory Signal stores of one peer device: its
// sessions, identities, one-time and signed pre-keys and sender keys,
// behind the engine's storage interfaces.
//
//   PeerStores stores;
//   co_await message_encrypt(plaintext, address, stores.sessions, stores.identities);
//
// Used on one executor at a time. No store ever waits: a session that is
// checked out is refused at once instead of queued, which suits peers that
// handle one stanza after the other.
#ifndef TESTKIT_LOCALSERVICE_PEER_STORES_H
#define TESTKIT_LOCALSERVICE_PEER_STORES_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/libsignal/protocol/storage/interfaces.h"

namespace testkit::localservice {

namespace libsignal = ferrule::ferrobase::libsignal;
namespace signal_storage = ferrule::ferrobase::libsignal::protocol::storage;

class PeerSessionStore final : public signal_storage::SessionRecordStore {
 public:
  using ProtocolAddress = libsignal::core::ProtocolAddress;
  using SessionRecord = libsignal::protocol::state::SessionRecord;
  template <class T>
  using Result = signal_storage::Result<T>;
  template <class T>
  using Task = signal_storage::Task<T>;

  Task<Result<std::optional<SessionRecord>>> load_session(ProtocolAddress address) override;
  Task<Result<void>> prefetch_sessions(std::vector<ProtocolAddress> addresses) override;
  Task<Result<signal_storage::SessionCheckoutGrant>> checkout_session(ProtocolAddress address) override;
  signal_storage::FastPath<signal_storage::SessionCheckoutGrant> try_checkout_session(
      const ProtocolAddress& address) override;
  Task<Result<bool>> contains_session(ProtocolAddress address) override;
  signal_storage::FastPath<bool> try_contains_session(const ProtocolAddress& address) override;
  Task<Result<void>> store_session(ProtocolAddress address, SessionRecord record) override;
  signal_storage::PutBackOutcome put_back_session(const ProtocolAddress& address, SessionRecord record,
                                                  std::uint64_t checkout_id, std::uint64_t generation,
                                                  bool had_record) override;
  void release_checkout(const ProtocolAddress& address, std::uint64_t checkout_id,
                        std::uint64_t generation) override;
  Task<void> settle_put_backs() override;

  /// Whether a session with `address` is stored.
  [[nodiscard]] bool has_session(const ProtocolAddress& address) const;

 private:
  struct Entry {
    /// The record in its stored form (records share state when copied).
    std::optional<libsignal::core::Bytes> stored;
    std::uint64_t checkout_id = 0;
    bool had_record = false;
  };

  [[nodiscard]] std::optional<SessionRecord> decode(const Entry& entry) const;

  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t next_checkout_ = 1;
  /// The writer identity of this store's records.
  libsignal::protocol::state::OwnerId owner_{0x70, 0x65, 0x65, 0x72};
};

class PeerIdentityStore final : public signal_storage::IdentityKeyRecordStore {
 public:
  using ProtocolAddress = libsignal::core::ProtocolAddress;
  using PublicKey32 = libsignal::core::PublicKey32;
  template <class T>
  using Result = signal_storage::Result<T>;
  template <class T>
  using Task = signal_storage::Task<T>;

  PeerIdentityStore(libsignal::store::IdentityKeyPair own, std::uint32_t registration_id)
      : own_(std::move(own)), registration_id_(registration_id) {}

  Task<Result<libsignal::store::IdentityKeyPair>> get_identity_key_pair() override;
  Task<Result<std::uint32_t>> get_local_registration_id() override;
  Task<Result<bool>> save_identity(ProtocolAddress address, PublicKey32 key) override;
  signal_storage::FastPath<bool> try_save_identity(const ProtocolAddress& address, const PublicKey32& key) override;
  /// Trust on first use: a key that differs from the one stored is not trusted.
  Task<Result<bool>> is_trusted_identity(ProtocolAddress address, PublicKey32 key,
                                         signal_storage::TrustDirection direction) override;
  signal_storage::FastPath<bool> try_is_trusted_identity(const ProtocolAddress& address, const PublicKey32& key,
                                                         signal_storage::TrustDirection direction) override;
  Task<Result<std::optional<PublicKey32>>> get_identity(ProtocolAddress address) override;

  [[nodiscard]] const libsignal::store::IdentityKeyPair& own() const noexcept { return own_; }
  [[nodiscard]] std::uint32_t registration_id() const noexcept { return registration_id_; }

 private:
  libsignal::store::IdentityKeyPair own_;
  std::uint32_t registration_id_;
  std::map<std::string, PublicKey32, std::less<>> known_;
};

class PeerPreKeyStore final : public signal_storage::PreKeyRecordStore,
                              public signal_storage::SignedPreKeyRecordStore {
 public:
  template <class T>
  using Result = signal_storage::Result<T>;
  template <class T>
  using Task = signal_storage::Task<T>;

  Task<Result<libsignal::store::PreKeyRecord>> get_pre_key(std::uint32_t id) override;
  Task<Result<void>> save_pre_key(std::uint32_t id, libsignal::store::PreKeyRecord record) override;
  Task<Result<void>> remove_pre_key(std::uint32_t id) override;
  Task<Result<libsignal::store::SignedPreKeyRecord>> get_signed_pre_key(std::uint32_t id) override;
  Task<Result<void>> save_signed_pre_key(std::uint32_t id, libsignal::store::SignedPreKeyRecord record) override;

  /// The records, for building bundles.
  std::map<std::uint32_t, libsignal::store::PreKeyRecord> pre_keys;
  std::map<std::uint32_t, libsignal::store::SignedPreKeyRecord> signed_pre_keys;
};

class PeerSenderKeyStore final : public signal_storage::SenderKeyRecordStore {
 public:
  using SenderKeyName = libsignal::store::SenderKeyName;
  using SenderKeyRecord = libsignal::protocol::SenderKeyRecord;
  using AsyncMutex = ferrule::ferrobase::support::AsyncMutex;
  template <class T>
  using Result = signal_storage::Result<T>;
  template <class T>
  using Task = signal_storage::Task<T>;

  Task<Result<void>> store_sender_key(SenderKeyName name, SenderKeyRecord record) override;
  Task<Result<std::optional<SenderKeyRecord>>> load_sender_key(SenderKeyName name) override;
  Task<std::shared_ptr<AsyncMutex>> sender_key_lock(SenderKeyName name) override;
  Task<std::shared_ptr<AsyncMutex>> sender_key_setup_lock(SenderKeyName name) override;

  /// The record of `name` when one is stored (a copy).
  [[nodiscard]] std::optional<SenderKeyRecord> find(const SenderKeyName& name) const;
  /// Replaces the record of `name`.
  void put(const SenderKeyName& name, const SenderKeyRecord& record);

 private:
  std::map<std::string, SenderKeyRecord, std::less<>> records_;
  std::map<std::string, std::weak_ptr<AsyncMutex>, std::less<>> locks_;
};

/// Every store of one device.
struct PeerStores {
  PeerStores(libsignal::store::IdentityKeyPair own, std::uint32_t registration_id)
      : identities(std::move(own), registration_id) {}

  PeerSessionStore sessions;
  PeerIdentityStore identities;
  PeerPreKeyStore pre_keys;
  PeerSenderKeyStore sender_keys;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PEER_STORES_H
