// device.h - the linked companion device's own record: its key material,
// its identity on the service once paired, the client version it announces
// and the counters of the pre-key machinery. One record exists per account;
// the protocol store keeps it in the account's `device` row.
//
//   Device device = Device::create(random, clock);   // a new, unpaired device
//   device.pn = Jid::parse("15551234567@s.whatsapp.net").value();
#ifndef FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_H
#define FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"

namespace ferrule::ferroschema {
class ADVSignedDeviceIdentity;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::support {
class Clock;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::store::device {

using Bytes = std::vector<std::uint8_t>;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::libsignal::store::KeyPair;

/// One certificate of the server's chain as the Noise handshake received it:
/// the certified key and its two validity numbers.
struct ServerCertificate {
  Bytes key;  ///< 32 bytes
  std::uint64_t field2 = 0;
  std::uint64_t field3 = 0;
  friend bool operator==(const ServerCertificate&, const ServerCertificate&) = default;
};

/// The server's certificate chain, kept so that the next connect can resume
/// the handshake instead of running the full one.
struct ServerCertChain {
  ServerCertificate leaf;
  ServerCertificate intermediate;
  bool flag = false;
  friend bool operator==(const ServerCertChain&, const ServerCertChain&) = default;
};

/// The server's notice that this client version expires.
struct ServerClientExpiration {
  std::int64_t expires_at = 0;  ///< Unix seconds, may be negative
  std::array<std::uint32_t, 3> version{};
  friend bool operator==(const ServerClientExpiration&, const ServerClientExpiration&) = default;
};

/// The client properties that feed the login payload's user agent.
struct DeviceProps {
  std::string os = "Desktop";
  std::string version = "0.1.0";
  std::string language = "en";
  std::string country = "US";
  friend bool operator==(const DeviceProps&, const DeviceProps&) = default;
};

/// The account's own device record. Copies are independent values (the
/// signed identity is shared immutable data).
struct Device {
  std::optional<Jid> pn;   ///< phone-number JID, set by pairing
  std::optional<Jid> lid;  ///< LID JID
  std::uint32_t registration_id = 0;  ///< 1 to 2147483647 in a real record
  KeyPair noise_key;
  KeyPair identity_key;
  KeyPair signed_pre_key;
  std::uint32_t signed_pre_key_id = 0;
  std::array<std::uint8_t, 64> signed_pre_key_signature{};
  std::array<std::uint8_t, 32> adv_secret_key{};
  /// The signed identity received at pairing.
  std::shared_ptr<const ferrule::ferroschema::ADVSignedDeviceIdentity> account;
  std::string push_name;
  std::uint32_t app_version_primary = 0;
  std::uint32_t app_version_secondary = 0;
  std::uint32_t app_version_tertiary = 0;
  std::int64_t app_version_last_fetched_ms = 0;
  std::optional<Bytes> edge_routing_info;
  std::optional<std::string> props_hash;
  std::uint32_t next_pre_key_id = 0;
  std::uint32_t first_unupload_pre_key_id = 0;  ///< 0: not initialised
  bool server_has_prekeys = false;
  std::optional<Bytes> nct_salt;
  std::optional<ServerCertChain> server_cert_chain;
  std::uint32_t login_counter = 0;
  bool lid_migrated = false;
  std::int64_t last_signed_pre_key_rotation_ms = 0;
  bool read_receipts_disabled = false;
  std::optional<ServerClientExpiration> server_client_expiration;
  /// Memory only: never stored; a loaded record carries the defaults.
  DeviceProps device_props;
};

}  // namespace ferrule::ferrobase::store::device

#endif  // FERRULE_FERROBASE_SRC_STORE_DEVICE_DEVICE_H
