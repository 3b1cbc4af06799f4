// peer_account.h - fake peer accounts with real Signal state: each device
// has its identity key pair, registration id, signed pre-key, one-time
// pre-keys, and sessions and sender keys in in-memory stores; the account
// signs its companions' identities and its key-index list.
//
//   auto alice = PeerAccount::create(KeySource::from_seed("t"), 15550001111, {.devices = {0, 2}});
//   auto bundle = alice->device(2)->take_bundle(/*with_one_time=*/true);
//   // the client's engine starts a session from `bundle` ...
//   ORVO_TRY(plain, alice->device(2)->decrypt_from(client_device, "pkmsg", ciphertext));
//
// Test infrastructure only; every key follows from the KeySource.
#ifndef TESTKIT_LOCALSERVICE_PEER_ACCOUNT_H
#define TESTKIT_LOCALSERVICE_PEER_ACCOUNT_H

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "testkit/localservice/peer_stores.h"
#include "testkit/localservice/service_keys.h"

namespace testkit::localservice {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::libsignal::protocol::PreKeyBundle;

/// Why a peer could not do what it was asked.
struct PeerError {
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

/// One ciphertext for one device and its kind: "pkmsg", "msg" or "skmsg".
struct PeerCiphertext {
  std::string type;
  Bytes bytes;
};

/// The signed pre-key id every peer device uses.
inline constexpr std::uint32_t kPeerSignedPreKeyId = 1;

class PeerDevice {
 public:
  /// A device of `user` with its keys from `keys` under `label`; device 0
  /// uses the account's key pair as its identity.
  PeerDevice(const KeySource& keys, std::string_view label, Jid jid, libsignal::store::IdentityKeyPair identity,
             std::optional<std::uint32_t> key_index, std::size_t one_time_pre_keys);

  [[nodiscard]] const Jid& jid() const noexcept { return jid_; }
  /// The device's index in the account's key-index list; none for device 0.
  [[nodiscard]] std::optional<std::uint32_t> key_index() const noexcept { return key_index_; }
  [[nodiscard]] std::uint32_t registration_id() const noexcept { return stores_->identities.registration_id(); }
  [[nodiscard]] const libsignal::core::PublicKey32& identity_key() const noexcept {
    return stores_->identities.own().public_key;
  }
  /// The account-signed, device-countersigned identity (companions only;
  /// empty for device 0).
  [[nodiscard]] const Bytes& signed_identity() const noexcept { return signed_identity_; }
  [[nodiscard]] PeerStores& stores() noexcept { return *stores_; }

  /// The bundle the service hands out for this device. With `with_one_time`
  /// it carries the next unused one-time pre-key, when one is left (each is
  /// handed out once).
  [[nodiscard]] PreKeyBundle take_bundle(bool with_one_time);
  /// One-time pre-keys not handed out yet.
  [[nodiscard]] std::size_t one_time_pre_keys_left() const noexcept { return unissued_.size(); }

  /// Starts a session with `device` from its bundle (what the client
  /// published).
  [[nodiscard]] std::expected<void, PeerError> start_session(const Jid& device, const PreKeyBundle& bundle);
  /// Whether a session with `device` exists.
  [[nodiscard]] bool has_session_with(const Jid& device) const;
  /// Encrypts `plaintext` (padded already) for `device`: "pkmsg" until the
  /// device has answered, then "msg".
  [[nodiscard]] std::expected<PeerCiphertext, PeerError> encrypt_for(const Jid& device, ByteView plaintext);
  /// Decrypts a "pkmsg" or "msg" from `device`; the padded plaintext.
  [[nodiscard]] std::expected<Bytes, PeerError> decrypt_from(const Jid& device, std::string_view type,
                                                             ByteView ciphertext);

  /// This device's sender-key distribution for `group` (its sending chain is
  /// created on first use).
  [[nodiscard]] std::expected<Bytes, PeerError> sender_key_distribution(const Jid& group);
  /// Encrypts `plaintext` (padded) for `group` with this device's sender key.
  [[nodiscard]] std::expected<Bytes, PeerError> group_encrypt(const Jid& group, ByteView plaintext);
  /// Keeps `sender`'s sender key for `group` from its distribution message.
  [[nodiscard]] std::expected<void, PeerError> process_distribution(const Jid& group, const Jid& sender,
                                                                    ByteView distribution);
  /// Decrypts a sender-key message of `sender` in `group`.
  [[nodiscard]] std::expected<Bytes, PeerError> group_decrypt(const Jid& group, const Jid& sender,
                                                              ByteView ciphertext);

 private:
  Jid jid_;
  std::optional<std::uint32_t> key_index_;
  std::unique_ptr<PeerStores> stores_;
  std::unique_ptr<libsignal::core::ChaChaRandom> random_;
  Bytes signed_identity_;
  /// Ids of the one-time pre-keys not handed out yet, in order.
  std::vector<std::uint32_t> unissued_;

  friend class PeerAccount;
};

struct PeerAccountOptions {
  /// Device numbers; 0 is the primary, others are companions.
  std::vector<std::uint16_t> devices = {0};
  /// One-time pre-keys per device.
  std::size_t one_time_pre_keys = 8;
  /// The time stamp of the key-index list (and of the device identities).
  std::int64_t key_index_ts = 1'767'225'600;
  /// The raw id that the key-index list and the device identities share.
  std::uint32_t raw_id = 7;
};

/// The decoded content of a signed key-index list.
struct KeyIndexListContent {
  std::uint32_t raw_id = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t current_index = 0;
  std::vector<std::uint32_t> valid_indexes;
};

class PeerAccount {
 public:
  /// The account of `phone_number` with `options.devices`.
  [[nodiscard]] static std::unique_ptr<PeerAccount> create(const KeySource& keys, std::uint64_t phone_number,
                                                           PeerAccountOptions options = {});

  /// The account's user JID (no device).
  [[nodiscard]] const Jid& user() const noexcept { return user_; }
  /// The account key: device 0's identity key, which signs the rest.
  [[nodiscard]] const libsignal::core::PublicKey32& account_key() const noexcept { return account_.public_key; }
  [[nodiscard]] const std::vector<std::unique_ptr<PeerDevice>>& devices() const noexcept { return devices_; }
  /// The device with number `id`, or null.
  [[nodiscard]] PeerDevice* device(std::uint16_t id) const;
  /// The signed key-index list the service hands out with the device list.
  [[nodiscard]] const Bytes& signed_key_index_list() const noexcept { return key_index_list_; }
  [[nodiscard]] std::int64_t key_index_ts() const noexcept { return key_index_ts_; }
  /// The device list's hash, as the service reports it.
  [[nodiscard]] std::string device_hash() const;

 private:
  PeerAccount() = default;

  Jid user_;
  libsignal::store::IdentityKeyPair account_;
  std::vector<std::unique_ptr<PeerDevice>> devices_;
  Bytes key_index_list_;
  std::int64_t key_index_ts_ = 0;
};

/// Checks the account signature of a signed key-index list with
/// `account_key` and decodes its content.
[[nodiscard]] std::expected<KeyIndexListContent, PeerError> verify_key_index_list(
    ByteView signed_list, const libsignal::core::PublicKey32& account_key);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PEER_ACCOUNT_H
