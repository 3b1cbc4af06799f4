// engine_fixture.h - in-memory storage for engine tests: one device's
// sessions (with tracked checkouts), identities, pre-keys and signed
// pre-keys, and the Device that bundles them with its keys.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_TESTS_ENGINE_FIXTURE_H
#define FERRULE_FERROBASE_LIBSIGNAL_TESTS_ENGINE_FIXTURE_H

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/session_checkout.h"
#include "ferrule/ferrobase/support/try.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::libsignal::testing {

using namespace ferrule::ferrobase::libsignal::protocol;
using core::Bytes;
using core::ProtocolAddress;
using core::PublicKey32;
using core::SignalError;
using storage::FastPath;
using storage::PutBackOutcome;
using storage::Result;
using storage::SessionCheckoutGrant;
using storage::Task;
using storage::TrustDirection;

using testkit::support::run_task;

/// run_task for a task whose value cannot be default-constructed, such as
/// Result<SessionCheckout> or Result<EncryptedSessionMessage>: co_spawn's
/// completion (which run_task uses) needs that, so the value travels in an
/// optional.
template <class T>
T run_boxed_task(Task<T> task) {
  auto boxed = [](Task<T> inner) -> Task<std::optional<T>> { co_return co_await std::move(inner); };
  return *run_task(boxed(std::move(task)));
}

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

class MemorySessionStore final : public storage::SessionRecordStore {
 public:
  struct Entry {
    std::optional<Bytes> stored;  // the record in stored form
    std::uint64_t checkout_id = 0;
    bool had_record = false;
  };
  std::map<std::string, Entry> entries;
  std::uint64_t next_id = 1;
  std::uint64_t generation = 0;
  bool tracked = true;
  /// This store's writer identity: records it wrote are not fast-forwarded.
  std::optional<state::OwnerId> owner = state::OwnerId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  std::optional<SessionRecord> decode(const Entry& e) const {
    if (!e.stored) return std::nullopt;
    return SessionRecord::from_stored(*e.stored, owner).value();
  }
  std::optional<SessionRecord> peek(const ProtocolAddress& a) const {
    auto it = entries.find(std::string(a.text()));
    if (it == entries.end()) return std::nullopt;
    return decode(it->second);
  }
  std::optional<Bytes> raw(const ProtocolAddress& a) const {
    auto it = entries.find(std::string(a.text()));
    if (it == entries.end()) return std::nullopt;
    return it->second.stored;
  }

  Task<Result<std::optional<SessionRecord>>> load_session(ProtocolAddress a) override { co_return peek(a); }
  Task<Result<void>> prefetch_sessions(std::vector<ProtocolAddress>) override { co_return Result<void>{}; }
  /// Applied to every record handed out by a checkout (a test sets flags
  /// that the stored form does not carry, such as reservation_disabled).
  std::function<void(SessionRecord&)> on_checkout;
  /// The record of the last applied put-back, as the engine handed it back.
  std::optional<SessionRecord> last_put_back;

  /// NotNow while the address is checked out.
  FastPath<SessionCheckoutGrant> try_checkout_session(const ProtocolAddress& a) override {
    auto& e = entries[std::string(a.text())];
    if (e.checkout_id != 0) return std::nullopt;
    SessionCheckoutGrant g;
    g.record = decode(e);
    if (g.record && on_checkout) on_checkout(*g.record);
    g.checkout_id = tracked ? next_id++ : 0;
    g.generation = generation;
    e.checkout_id = g.checkout_id;
    e.had_record = g.record.has_value();
    return Result<SessionCheckoutGrant>(std::move(g));
  }
  /// A store whose wait limit is zero: a checkout of an address that is
  /// checked out fails at once (the tests drive one task per device).
  [[nodiscard]] Task<Result<SessionCheckoutGrant>> checkout_session(ProtocolAddress a) override {
    if (auto granted = try_checkout_session(a)) co_return std::move(*granted);
    co_return std::unexpected(SignalError::invalid_state("checkout", "gave up waiting for the session's checkout"));
  }
  FastPath<bool> try_contains_session(const ProtocolAddress& a) override { return Result<bool>(raw(a).has_value()); }
  Task<Result<bool>> contains_session(ProtocolAddress a) override { co_return raw(a).has_value(); }
  [[nodiscard]] Task<Result<void>> store_session(ProtocolAddress a, SessionRecord r) override {
    auto& e = entries[std::string(a.text())];
    e.stored = r.to_stored(owner);
    e.checkout_id = 0;
    co_return Result<void>{};
  }
  PutBackOutcome put_back_session(const ProtocolAddress& a, SessionRecord r, std::uint64_t id, std::uint64_t gen,
                                  bool had) override {
    PutBackOutcome out;
    if (id == 0) {
      out.kind = PutBackOutcome::Kind::NotTracked;
      out.record = std::move(r);
      return out;
    }
    auto& e = entries[std::string(a.text())];
    if (gen != generation || e.checkout_id != id || e.had_record != had) {
      out.kind = PutBackOutcome::Kind::Changed;
      return out;
    }
    e.stored = r.to_stored(owner);
    e.checkout_id = 0;
    ++put_backs;
    last_put_back = std::move(r);
    out.kind = PutBackOutcome::Kind::Applied;
    return out;
  }
  void release_checkout(const ProtocolAddress& a, std::uint64_t id, std::uint64_t gen) override {
    auto it = entries.find(std::string(a.text()));
    if (it == entries.end() || id == 0 || gen != generation || it->second.checkout_id != id) return;
    it->second.checkout_id = 0;
    if (!it->second.stored) entries.erase(it);
  }
  Task<void> settle_put_backs() override { co_return; }
  int put_backs = 0;
};

class MemoryIdentityStore final : public storage::IdentityKeyRecordStore {
 public:
  store::IdentityKeyPair own;
  std::uint32_t registration_id = 0;
  std::map<std::string, PublicKey32> known;
  bool trust_all = false;  // otherwise trust on first use
  std::map<std::string, bool> untrusted;
  int async_trust_calls = 0;
  std::mutex mutex;  // tasks on several threads may share one device's store

  Task<Result<store::IdentityKeyPair>> get_identity_key_pair() override { co_return own; }
  Task<Result<std::uint32_t>> get_local_registration_id() override { co_return registration_id; }
  FastPath<bool> try_save_identity(const ProtocolAddress& a, const PublicKey32& k) override {
    std::lock_guard g(mutex);
    auto it = known.find(std::string(a.text()));
    const bool changed = it != known.end() && it->second != k;
    known[std::string(a.text())] = k;
    return Result<bool>(changed);
  }
  Task<Result<bool>> save_identity(ProtocolAddress a, PublicKey32 k) override { co_return *try_save_identity(a, k); }
  FastPath<bool> try_is_trusted_identity(const ProtocolAddress& a, const PublicKey32& k, TrustDirection) override {
    std::lock_guard g(mutex);
    if (untrusted.count(std::string(a.text()))) return Result<bool>(false);
    if (trust_all) return Result<bool>(true);
    auto it = known.find(std::string(a.text()));
    return Result<bool>(it == known.end() || it->second == k);
  }
  [[nodiscard]] Task<Result<bool>> is_trusted_identity(ProtocolAddress a, PublicKey32 k, TrustDirection d) override {
    ++async_trust_calls;
    co_return *try_is_trusted_identity(a, k, d);
  }
  [[nodiscard]] Task<Result<std::optional<PublicKey32>>> get_identity(ProtocolAddress a) override {
    std::lock_guard g(mutex);
    auto it = known.find(std::string(a.text()));
    if (it == known.end()) co_return std::optional<PublicKey32>{};
    co_return std::optional<PublicKey32>(it->second);
  }
};

class MemoryPreKeyStore final : public storage::PreKeyRecordStore, public storage::SignedPreKeyRecordStore {
 public:
  std::map<std::uint32_t, store::PreKeyRecord> pre_keys;
  std::map<std::uint32_t, store::SignedPreKeyRecord> signed_pre_keys;
  int pre_key_reads = 0;

  [[nodiscard]] Task<Result<store::PreKeyRecord>> get_pre_key(std::uint32_t id) override {
    ++pre_key_reads;
    auto it = pre_keys.find(id);
    if (it == pre_keys.end()) co_return std::unexpected(SignalError::invalid_pre_key_id());
    co_return it->second;
  }
  [[nodiscard]] Task<Result<void>> save_pre_key(std::uint32_t id, store::PreKeyRecord r) override {
    pre_keys[id] = std::move(r);
    co_return Result<void>{};
  }
  [[nodiscard]] Task<Result<void>> remove_pre_key(std::uint32_t id) override {
    pre_keys.erase(id);
    co_return Result<void>{};
  }
  [[nodiscard]] Task<Result<store::SignedPreKeyRecord>> get_signed_pre_key(std::uint32_t id) override {
    auto it = signed_pre_keys.find(id);
    if (it == signed_pre_keys.end()) co_return std::unexpected(SignalError::invalid_signed_pre_key_id());
    co_return it->second;
  }
  [[nodiscard]] Task<Result<void>> save_signed_pre_key(std::uint32_t id, store::SignedPreKeyRecord r) override {
    signed_pre_keys[id] = std::move(r);
    co_return Result<void>{};
  }
};

/// One device: its keys and stores.
struct Device {
  std::string name;
  ProtocolAddress address;
  MemorySessionStore sessions;
  MemoryIdentityStore identities;
  MemoryPreKeyStore pre_keys;
  core::ChaChaRandom random;
  std::uint32_t next_pre_key = 1;

  Device(std::string n, std::uint8_t seed) : name(n), address(n, 1), random(seed_of(seed)) {
    const auto pair = store::KeyPair::generate(random);
    identities.own.public_key = pair.public_key;
    identities.own.private_key = pair.private_key;
    identities.registration_id = 1000u + seed;
    const auto signed_pair = store::KeyPair::generate(random);
    const crypto::CurvePrivateKey signer(identities.own.private_key.bytes);
    std::array<std::uint8_t, 33> msg{};
    msg[0] = 5;
    std::memcpy(msg.data() + 1, signed_pair.public_key.data(), 32);
    const core::ByteView pieces[] = {core::ByteView(msg)};
    const auto sig = crypto::xeddsa_sign(signer, pieces, random);
    pre_keys.signed_pre_keys[7] = store::signed_pre_key_record(7, signed_pair, sig, std::chrono::system_clock::now());
  }

  static std::array<std::uint8_t, 32> seed_of(std::uint8_t s) {
    std::array<std::uint8_t, 32> a{};
    a.fill(s);
    return a;
  }

  /// A bundle with a fresh one-time pre-key (or none).
  PreKeyBundle bundle(bool with_one_time = true) {
    PreKeyBundle b;
    b.registration_id = identities.registration_id;
    b.identity_key = identities.own.public_key;
    const auto& spk = pre_keys.signed_pre_keys.at(7);
    b.signed_pre_key_id = 7;
    std::memcpy(b.signed_pre_key_public.data(), spk.public_key->data(), 32);
    std::memcpy(b.signed_pre_key_signature.data(), spk.signature->data(), 64);
    if (with_one_time) {
      const std::uint32_t id = next_pre_key++;
      const auto pair = store::KeyPair::generate(random);
      pre_keys.pre_keys[id] = store::PreKeyRecord::create(id, pair);
      b.pre_key_id = id;
      b.pre_key_public = pair.public_key;
    }
    return b;
  }

  /// Makes this device another device of `account`'s owner: the same
  /// identity key pair, and the signed pre-key signed again with it.
  void share_identity_of(const Device& account) {
    identities.own.public_key = account.identities.own.public_key;
    identities.own.private_key = account.identities.own.private_key;
    auto& spk = pre_keys.signed_pre_keys.at(7);
    std::array<std::uint8_t, 33> msg{};
    msg[0] = 5;
    std::memcpy(msg.data() + 1, spk.public_key->data(), 32);
    const core::ByteView pieces[] = {core::ByteView(msg)};
    const auto sig = crypto::xeddsa_sign(crypto::CurvePrivateKey(identities.own.private_key.bytes), pieces, random);
    spk.signature = Bytes(sig.begin(), sig.end());
  }

  [[nodiscard]] Result<void> establish_with(Device& peer, bool with_one_time = true) {
    return run_task(process_prekey_bundle(peer.address, sessions, identities, peer.bundle(with_one_time), random));
  }

  [[nodiscard]] Result<EncryptedSessionMessage> encrypt_to(const Device& peer, std::string_view text) {
    return run_boxed_task(message_encrypt(bytes_of(text), peer.address, sessions, identities));
  }

  /// Decrypts bytes of either kind, as the receive pipeline would.
  [[nodiscard]] Result<DecryptResult> decrypt_from(const Device& peer, core::ByteView wire, bool pre_key) {
    if (pre_key) {
      ORVO_TRY(parsed, PreKeySignalMessage::from_bytes(wire));
      return run_task(decrypt_prekey_message_checked_out(SessionDecryptInput::owned(std::move(parsed)), peer.address,
                                                    sessions, identities, pre_keys, pre_keys));
    }
    ORVO_TRY(parsed, SignalMessage::from_bytes(wire));
    return run_task(decrypt_signal_message_checked_out(std::move(parsed), peer.address, sessions, identities));
  }
};

/// A message in flight: bytes and kind.
struct Wire {
  Bytes bytes;
  bool pre_key = false;
};

inline Wire to_wire(const EncryptedSessionMessage& m) {
  const auto b = serialized(m);
  return Wire{Bytes(b.begin(), b.end()), std::holds_alternative<PreKeySignalMessage>(m)};
}

inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace ferrule::ferrobase::libsignal::testing

#endif  // FERRULE_FERROBASE_LIBSIGNAL_TESTS_ENGINE_FIXTURE_H
