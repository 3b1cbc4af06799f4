// device.h - the linked companion device's own record: its key material,
// its identity on the service once paired, the client version it announces
// and the counters of the pre-key machinery. One record exists per account;
// the protocol store keeps it in the account's `device` row.
//
//   auto random = ChaChaRandom::seeded_from_thread_rng();
//   Device device = Device::create(random, clock);   // a new, unpaired device
//   device.pn = Jid::parse("15551234567@u.zaravuzu.net").value();
//
// The record holds private keys and the ADV secret: it has no formatter and
// must never be logged.
#ifndef FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_H
#define FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"

#include "ferrule/ferrobase/src/store/device/companion_props.h"

namespace ferrule::ferroschema {
class ADVSignedDeviceIdentity;
class AppVersion;
class DeviceProps;
class HistorySyncConfig;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::support {
class Clock;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::store::device {

using Bytes = std::vector<std::uint8_t>;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::libsignal::core::Key32;
using ferrule::ferrobase::libsignal::store::KeyPair;

/// One certificate of the server's chain as the Noise handshake's check
/// gave it: the certified key and the certificate's validity window. The
/// store keeps the numbers exactly as given.
struct ServerCertificate {
  std::array<std::uint8_t, 32> key{};
  std::uint64_t not_before = 0;  ///< seconds since 1970; 0 when absent
  std::uint64_t not_after = 0;   ///< seconds since 1970; 0 when absent
  friend bool operator==(const ServerCertificate&, const ServerCertificate&) = default;
};

/// The server's certificate chain, kept so that the next connect can resume
/// with the shorter handshake instead of running the full one.
struct ServerCertChain {
  ServerCertificate intermediate;
  ServerCertificate leaf;  ///< its key is the server's static key
  bool verified = false;
  friend bool operator==(const ServerCertChain&, const ServerCertChain&) = default;
};

/// The server's notice that this client version expires.
struct ServerClientExpiration {
  std::int64_t expires_at = 0;  ///< Unix seconds, may be negative
  std::array<std::uint32_t, 3> version{};
  friend bool operator==(const ServerClientExpiration&, const ServerClientExpiration&) = default;
};

/// The client properties that feed the login payload's user agent. Memory
/// only: a record loaded from the store always carries these defaults.
struct DeviceProps {
  std::string os = "Desktop";
  std::string version = "0.1.0";
  /// The device maker's name in the user agent; empty by default.
  std::string manufacturer;
  std::string language = "en";
  std::string country = "US";
  /// The device model in the user agent, when set.
  std::optional<std::string> device_model;
  std::int32_t platform_code = 14;
  /// When set, the login payload also carries its web-info section.
  bool has_web_info = true;
  bool login_flag = false;
  friend bool operator==(const DeviceProps&, const DeviceProps&) = default;
};

/// A change to the properties a device announces at pairing. Every member is
/// optional; an absent one leaves the current value as it is. The protobuf
/// records are held by shared pointer (null: absent) so this header needs no
/// protobuf include; the pointed-to records are only read.
struct PairingPropsChange {
  std::optional<std::string> os;
  /// Replaces the whole version record.
  std::shared_ptr<const ferrule::ferroschema::AppVersion> version;
  std::optional<std::int32_t> platform_type;
  std::optional<bool> require_full_sync;
  /// Replaces the whole history-sync configuration; nothing of the old one
  /// is kept.
  std::shared_ptr<const ferrule::ferroschema::HistorySyncConfig> history_sync_config;
};

/// The client version a new record announces until a newer one is fetched.
inline constexpr std::array<std::uint32_t, 3> kInitialAppVersion{2, 3000, 1045368834};

/// The account's own device record. Copies are independent values (the
/// signed identity and the pairing properties are shared immutable data;
/// a change replaces the pointer, never the shared value).
struct Device {
  std::optional<Jid> pn;   ///< phone-number JID, set by pairing
  std::optional<Jid> lid;  ///< LID JID
  std::uint32_t registration_id = 0;  ///< 1 to 2147483647 in a real record
  KeyPair noise_key;
  KeyPair identity_key;
  KeyPair signed_pre_key;
  std::uint32_t signed_pre_key_id = 0;  ///< stays within 24 bits
  /// XEdDSA signature by `identity_key` of 0x05 followed by the signed
  /// pre-key's public key.
  std::array<std::uint8_t, 64> signed_pre_key_signature{};
  Key32 adv_secret_key;
  /// The signed identity received at pairing; null before pairing.
  std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity> account;
  std::string push_name;
  std::uint32_t app_version_primary = 0;
  std::uint32_t app_version_secondary = 0;
  std::uint32_t app_version_tertiary = 0;
  std::int64_t app_version_last_fetched_ms = 0;  ///< Unix milliseconds; 0: never
  std::optional<Bytes> edge_routing_info;
  std::optional<std::string> props_hash;  ///< of the last A/B properties fetch
  std::uint32_t next_pre_key_id = 0;
  std::uint32_t first_unupload_pre_key_id = 0;  ///< 0: not initialised
  bool server_has_prekeys = false;
  std::optional<Bytes> nct_salt;
  /// Set once app-state sync has set or removed the NCT salt; history sync
  /// then never fills the salt in. Memory only: the device row has no place
  /// for it yet, and it takes no part in equality.
  bool nct_salt_from_app_state = false;
  std::optional<ServerCertChain> server_cert_chain;
  std::uint32_t login_counter = 0;
  bool lid_migrated = false;
  std::int64_t last_signed_pre_key_rotation_ms = 0;  ///< Unix milliseconds
  bool read_receipts_disabled = false;
  std::optional<ServerClientExpiration> server_client_expiration;
  DeviceProps device_props;  ///< memory only, never stored
  /// The device-properties message announced at pairing. Memory only, never
  /// stored: every record, new or loaded, starts with the shared default.
  /// Never null; shared between copies and changed only by replacing it.
  std::shared_ptr<const ferrule::ferroschema::DeviceProps> pairing_props = default_companion_props();

  /// A new, unpaired record: fresh Noise, identity and signed pre-key pairs,
  /// signed pre-key id 1 and its signature, a random ADV secret, a
  /// registration id drawn uniformly from 1 to 2147483647, the initial app
  /// version never fetched, next pre-key id 1, the last signed pre-key
  /// rotation at `clock`'s wall time, everything else empty, zero or false.
  /// Every random byte comes from `random`, in this order: identity key,
  /// signed pre-key, signature nonce, ADV secret, registration id, Noise key.
  [[nodiscard]] static Device create(ferrule::ferrobase::libsignal::core::RandomSource& random,
                                     const ferrule::ferrobase::support::Clock& clock);

  /// Applies the present members of `change` to `pairing_props`: os,
  /// version, platform type and full-sync flag are set, the history-sync
  /// configuration is replaced whole. The change is made on a private copy
  /// that then replaces `pairing_props`, so other records sharing the old
  /// value never see it. The caller holds this record exclusively.
  void set_device_props(const PairingPropsChange& change);

  /// Every field equal; the signed identities compare by their encoded bytes.
  /// `pairing_props` takes no part: it is never stored, and equality tells
  /// whether two records hold the same persisted state.
  friend bool operator==(const Device& a, const Device& b);
};

/// The 33 bytes a signed pre-key signature covers: the key-type byte 0x05
/// followed by the 32-byte public key.
[[nodiscard]] std::array<std::uint8_t, 33> serialized_public_key(const KeyPair& pair);

/// Whether `device`'s signed pre-key signature verifies with `identity_key`'s
/// public key.
[[nodiscard]] bool signed_pre_key_signature_verifies(const Device& device, const KeyPair& identity_key);

/// `clock`'s wall time in milliseconds since the Unix epoch, as the record
/// stores its times.
[[nodiscard]] std::int64_t wall_millis(const ferrule::ferrobase::support::Clock& clock);

}  // namespace ferrule::ferrobase::store::device

#endif  // FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_H
