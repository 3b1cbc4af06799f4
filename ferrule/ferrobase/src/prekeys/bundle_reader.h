// bundle_reader.h - the reader of the server's answer to a pre-key fetch.
//
//   ORVO_TRY(fetched, prekeys::parse_prekey_bundles(*answer, known_keys));
//   for (auto& [device, bundle] : fetched.bundles) ... start a session ...
//
// Lenient per device: one bad <user> never fails the answer; it is logged
// (target "ferrobase::prekeys") and left out. Only an answer without a
// <list> fails. Every bundle that is returned has field lengths checked and
// a signed pre-key whose signature verifies against its identity key; a
// companion device (device number not 0) is returned only when its signed
// identity (<device-identity>) is present and verifies with its account's
// key. The primary device (device 0) needs no signed identity.
#ifndef FERRULE_FERROBASE_SRC_PREKEYS_BUNDLE_READER_H
#define FERRULE_FERROBASE_SRC_PREKEYS_BUNDLE_READER_H

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/libsignal/protocol/session.h"
#include "ferrule/ferrobase/src/prekeys/device_identity_check.h"
#include "ferrule/ferrobase/src/prekeys/prekey_bundle_error.h"

namespace ferrule::ferrobase::prekeys {

using binary::ByteView;
using binary::Jid;
using binary::Node;
using binary::NodeRef;
using libsignal::protocol::PreKeyBundle;
using PublicKey32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

/// The bundles of the devices that parsed, and the devices the server
/// refused with their error codes in answer order.
struct PreKeyFetchResult {
  std::unordered_map<Jid, PreKeyBundle> bundles;
  std::vector<std::pair<Jid, std::uint16_t>> rejected;
};

/// Account signature keys the caller already trusts, by JID (may be empty).
using KnownAccountKeys = std::unordered_map<Jid, PublicKey32>;

/// Checks a companion's serialized signed identity against the bundle's
/// identity key and the account key when one is known (a replacement for
/// verify_device_identity, e.g. in tests).
using DeviceIdentityCheck = std::function<DeviceIdentityVerdict(
    ByteView signed_identity, const PublicKey32& identity_key, const std::optional<PublicKey32>& account_key,
    const Jid& device)>;

/// One pre-key as read from a <key> or <skey>.
struct KeyEntry {
  std::uint32_t id = 0;
  PublicKey32 public_key{};
  friend bool operator==(const KeyEntry&, const KeyEntry&) = default;
};

/// A signed pre-key: its key entry and its 64-byte signature.
struct SignedKeyEntry {
  std::uint32_t id = 0;
  PublicKey32 public_key{};
  Signature64 signature{};
  friend bool operator==(const SignedKeyEntry&, const SignedKeyEntry&) = default;
};

/// The id of an <id> child's content: 3 bytes are a 24-bit big-endian
/// number; any other non-empty length is trimmed UTF-8 text of a
/// hexadecimal number (one leading "+") that fits in 32 bits. None when it
/// is neither.
[[nodiscard]] std::optional<std::uint32_t> decode_pre_key_id(ByteView content) noexcept;

/// Reads a <key>/<skey>'s id and 32-byte value. None when the id is not
/// usable (no id child, not bytes, empty, not a number); an error when
/// the id is usable but the value is missing or not 32 bytes.
[[nodiscard]] std::expected<std::optional<KeyEntry>, PrekeyBundleError> parse_key_entry(const NodeRef& node);

/// parse_key_entry plus the 64-byte <signature>; a missing id is an error.
[[nodiscard]] std::expected<SignedKeyEntry, PrekeyBundleError> parse_signed_prekey_entry(const NodeRef& node);

/// The user text "123:4" with device 0 on the user or LID server becomes
/// user "123", device 4; any other JID is returned as it is.
[[nodiscard]] Jid normalize_device_jid(Jid jid);

/// Reads one <user> into a bundle for `device` (checks in order: the
/// registration id, identity key, optional one-time pre-key, signed
/// pre-key and its signature, the companion's signed identity).
/// A companion's signed identity goes through `check`, or through
/// verify_device_identity when `check` is null or empty; a companion
/// without one, or whose account key is unknown, is refused.
[[nodiscard]] std::expected<PreKeyBundle, PrekeyBundleError> read_bundle(
    const NodeRef& user, const Jid& device, const std::optional<PublicKey32>& account_key,
    const DeviceIdentityCheck* check);

/// Reads the whole answer (the <iq> result node).
[[nodiscard]] std::expected<PreKeyFetchResult, PrekeyBundleError> parse_prekey_bundles(
    const NodeRef& response, const KnownAccountKeys& known_account_keys, const DeviceIdentityCheck* check = nullptr);
/// The same over an owned node.
[[nodiscard]] std::expected<PreKeyFetchResult, PrekeyBundleError> parse_prekey_bundles(
    const Node& response, const KnownAccountKeys& known_account_keys, const DeviceIdentityCheck* check = nullptr);

}  // namespace ferrule::ferrobase::prekeys

#endif  // FERRULE_FERROBASE_SRC_PREKEYS_BUNDLE_READER_H
