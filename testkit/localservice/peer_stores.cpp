#include "testkit/localservice/peer_stores.h"

#include <utility>

namespace testkit::localservice {

namespace {

using libsignal::core::SignalError;

std::string key_of(const libsignal::core::ProtocolAddress& address) {
  return std::string(address.text());
}

}  // namespace

// [SECTION] sessions

std::optional<PeerSessionStore::SessionRecord> PeerSessionStore::decode(const Entry& entry) const {
  if (!entry.stored) return std::nullopt;
  auto record = SessionRecord::from_stored(*entry.stored, owner_);
  if (!record) return std::nullopt;
  return std::move(*record);
}

bool PeerSessionStore::has_session(const ProtocolAddress& address) const {
  const auto it = entries_.find(address.text());
  return it != entries_.end() && it->second.stored.has_value();
}

PeerSessionStore::Task<PeerSessionStore::Result<std::optional<PeerSessionStore::SessionRecord>>>
PeerSessionStore::load_session(ProtocolAddress address) {
  const auto it = entries_.find(address.text());
  if (it == entries_.end()) co_return std::optional<SessionRecord>{};
  co_return decode(it->second);
}

PeerSessionStore::Task<PeerSessionStore::Result<void>> PeerSessionStore::prefetch_sessions(
    std::vector<ProtocolAddress>) {
  co_return Result<void>{};
}

signal_storage::FastPath<signal_storage::SessionCheckoutGrant> PeerSessionStore::try_checkout_session(
    const ProtocolAddress& address) {
  auto& entry = entries_[key_of(address)];
  if (entry.checkout_id != 0) return std::nullopt;
  signal_storage::SessionCheckoutGrant grant;
  grant.record = decode(entry);
  grant.checkout_id = next_checkout_++;
  entry.checkout_id = grant.checkout_id;
  entry.had_record = grant.record.has_value();
  return Result<signal_storage::SessionCheckoutGrant>(std::move(grant));
}

PeerSessionStore::Task<PeerSessionStore::Result<signal_storage::SessionCheckoutGrant>>
PeerSessionStore::checkout_session(ProtocolAddress address) {
  if (auto granted = try_checkout_session(address)) co_return std::move(*granted);
  // A peer handles one stanza at a time: a second checkout is a bug, not a
  // reason to wait.
  co_return std::unexpected(
      SignalError::invalid_state("checkout", "the peer's session " + key_of(address) + " is checked out already"));
}

signal_storage::FastPath<bool> PeerSessionStore::try_contains_session(const ProtocolAddress& address) {
  return Result<bool>(has_session(address));
}

PeerSessionStore::Task<PeerSessionStore::Result<bool>> PeerSessionStore::contains_session(ProtocolAddress address) {
  co_return has_session(address);
}

PeerSessionStore::Task<PeerSessionStore::Result<void>> PeerSessionStore::store_session(ProtocolAddress address,
                                                                                      SessionRecord record) {
  auto& entry = entries_[key_of(address)];
  entry.stored = record.to_stored(owner_);
  entry.checkout_id = 0;
  co_return Result<void>{};
}

signal_storage::PutBackOutcome PeerSessionStore::put_back_session(const ProtocolAddress& address,
                                                                  SessionRecord record, std::uint64_t checkout_id,
                                                                  std::uint64_t, bool had_record) {
  signal_storage::PutBackOutcome outcome;
  auto& entry = entries_[key_of(address)];
  if (checkout_id == 0 || entry.checkout_id != checkout_id || entry.had_record != had_record) {
    outcome.kind = signal_storage::PutBackOutcome::Kind::Changed;
    return outcome;
  }
  entry.stored = record.to_stored(owner_);
  entry.checkout_id = 0;
  outcome.kind = signal_storage::PutBackOutcome::Kind::Applied;
  return outcome;
}

void PeerSessionStore::release_checkout(const ProtocolAddress& address, std::uint64_t checkout_id, std::uint64_t) {
  const auto it = entries_.find(address.text());
  if (it == entries_.end() || checkout_id == 0 || it->second.checkout_id != checkout_id) return;
  it->second.checkout_id = 0;
  if (!it->second.stored) entries_.erase(it);
}

PeerSessionStore::Task<void> PeerSessionStore::settle_put_backs() {
  co_return;
}

// [SECTION] identities

PeerIdentityStore::Task<PeerIdentityStore::Result<libsignal::store::IdentityKeyPair>>
PeerIdentityStore::get_identity_key_pair() {
  co_return own_;
}

PeerIdentityStore::Task<PeerIdentityStore::Result<std::uint32_t>> PeerIdentityStore::get_local_registration_id() {
  co_return registration_id_;
}

signal_storage::FastPath<bool> PeerIdentityStore::try_save_identity(const ProtocolAddress& address,
                                                                    const PublicKey32& key) {
  const auto it = known_.find(address.text());
  const bool changed = it != known_.end() && it->second != key;
  known_[key_of(address)] = key;
  return Result<bool>(changed);
}

PeerIdentityStore::Task<PeerIdentityStore::Result<bool>> PeerIdentityStore::save_identity(ProtocolAddress address,
                                                                                         PublicKey32 key) {
  co_return *try_save_identity(address, key);
}

signal_storage::FastPath<bool> PeerIdentityStore::try_is_trusted_identity(const ProtocolAddress& address,
                                                                          const PublicKey32& key,
                                                                          signal_storage::TrustDirection) {
  const auto it = known_.find(address.text());
  return Result<bool>(it == known_.end() || it->second == key);
}

PeerIdentityStore::Task<PeerIdentityStore::Result<bool>> PeerIdentityStore::is_trusted_identity(
    ProtocolAddress address, PublicKey32 key, signal_storage::TrustDirection direction) {
  co_return *try_is_trusted_identity(address, key, direction);
}

PeerIdentityStore::Task<PeerIdentityStore::Result<std::optional<PeerIdentityStore::PublicKey32>>>
PeerIdentityStore::get_identity(ProtocolAddress address) {
  const auto it = known_.find(address.text());
  if (it == known_.end()) co_return std::optional<PublicKey32>{};
  co_return std::optional<PublicKey32>(it->second);
}

// [SECTION] pre-keys

PeerPreKeyStore::Task<PeerPreKeyStore::Result<libsignal::store::PreKeyRecord>> PeerPreKeyStore::get_pre_key(
    std::uint32_t id) {
  const auto it = pre_keys.find(id);
  if (it == pre_keys.end()) co_return std::unexpected(SignalError::invalid_pre_key_id());
  co_return it->second;
}

PeerPreKeyStore::Task<PeerPreKeyStore::Result<void>> PeerPreKeyStore::save_pre_key(
    std::uint32_t id, libsignal::store::PreKeyRecord record) {
  pre_keys[id] = std::move(record);
  co_return Result<void>{};
}

PeerPreKeyStore::Task<PeerPreKeyStore::Result<void>> PeerPreKeyStore::remove_pre_key(std::uint32_t id) {
  pre_keys.erase(id);
  co_return Result<void>{};
}

PeerPreKeyStore::Task<PeerPreKeyStore::Result<libsignal::store::SignedPreKeyRecord>> PeerPreKeyStore::get_signed_pre_key(
    std::uint32_t id) {
  const auto it = signed_pre_keys.find(id);
  if (it == signed_pre_keys.end()) co_return std::unexpected(SignalError::invalid_signed_pre_key_id());
  co_return it->second;
}

PeerPreKeyStore::Task<PeerPreKeyStore::Result<void>> PeerPreKeyStore::save_signed_pre_key(
    std::uint32_t id, libsignal::store::SignedPreKeyRecord record) {
  signed_pre_keys[id] = std::move(record);
  co_return Result<void>{};
}

// [SECTION] sender keys

std::optional<PeerSenderKeyStore::SenderKeyRecord> PeerSenderKeyStore::find(const SenderKeyName& name) const {
  const auto it = records_.find(name.text());
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void PeerSenderKeyStore::put(const SenderKeyName& name, const SenderKeyRecord& record) {
  records_.insert_or_assign(name.text(), record);
}

PeerSenderKeyStore::Task<PeerSenderKeyStore::Result<void>> PeerSenderKeyStore::store_sender_key(
    SenderKeyName name, SenderKeyRecord record) {
  put(name, record);
  co_return Result<void>{};
}

PeerSenderKeyStore::Task<PeerSenderKeyStore::Result<std::optional<PeerSenderKeyStore::SenderKeyRecord>>>
PeerSenderKeyStore::load_sender_key(SenderKeyName name) {
  co_return find(name);
}

PeerSenderKeyStore::Task<std::shared_ptr<PeerSenderKeyStore::AsyncMutex>> PeerSenderKeyStore::sender_key_lock(
    SenderKeyName name) {
  auto& weak = locks_[name.text()];
  auto lock = weak.lock();
  if (!lock) {
    lock = std::make_shared<AsyncMutex>();
    weak = lock;
  }
  co_return lock;
}

PeerSenderKeyStore::Task<std::shared_ptr<PeerSenderKeyStore::AsyncMutex>> PeerSenderKeyStore::sender_key_setup_lock(
    SenderKeyName name) {
  // A name of its own, so that the setup lock is never the sender-key lock.
  // Named first: a temporary inside a co_await expression trips GCC 12.
  SenderKeyName setup_name(name.text(), "setup");
  co_return co_await sender_key_lock(std::move(setup_name));
}

}  // namespace testkit::localservice
