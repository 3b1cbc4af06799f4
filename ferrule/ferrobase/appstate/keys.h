// keys.h - the five working keys of one app-state sync key: the index MAC
// key, the value encryption key, the value MAC key, the snapshot MAC key and
// the patch MAC key, expanded from the sync key's key data with HKDF.
//
//   const auto keys = std::make_shared<const ExpandedAppStateKeys>(keys::expand_app_state_keys(key_data));
//
// The keys are secrets: nothing here logs them, and a value wipes its bytes
// when it goes away.
#ifndef FERRULE_FERROBASE_APPSTATE_KEYS_H
#define FERRULE_FERROBASE_APPSTATE_KEYS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ferrule::ferrobase::appstate {

/// One 32-byte working key.
using AppStateKey = std::array<std::uint8_t, 32>;

/// The working keys of one sync key, in the order the expansion produces
/// them (bytes 0-31, 32-63, 64-95, 96-127, 128-159). Immutable once built;
/// shared read-only between the sync tasks and the processor jobs.
struct ExpandedAppStateKeys {
  /// HMAC-SHA256 key of the index MAC.
  AppStateKey index_key{};
  /// AES-256-CBC key of mutation values.
  AppStateKey value_encryption_key{};
  /// HMAC-SHA512 key of the value MAC.
  AppStateKey value_mac_key{};
  /// HMAC-SHA256 key of the snapshot MAC.
  AppStateKey snapshot_mac_key{};
  /// HMAC-SHA256 key of the patch MAC.
  AppStateKey patch_mac_key{};

  ~ExpandedAppStateKeys();

  friend bool operator==(const ExpandedAppStateKeys&, const ExpandedAppStateKeys&) = default;
};

namespace keys {

/// The HKDF info text of the expansion (22 ASCII bytes, no terminator).
inline constexpr std::string_view kMutationKeysInfo = "ZaravUzu Mutation Keys";
/// Bytes of HKDF output the expansion takes: five keys of 32 bytes.
inline constexpr std::size_t kExpandedKeysLength = 160;

/// HKDF-SHA256 (RFC 5869) of `key_data` (any length, empty included) with no
/// salt (32 zero bytes) and info kMutationKeysInfo, 160 bytes split into the
/// five keys in field order. Never fails.
[[nodiscard]] ExpandedAppStateKeys expand_app_state_keys(std::span<const std::uint8_t> key_data);

}  // namespace keys
}  // namespace ferrule::ferrobase::appstate

#endif  // FERRULE_FERROBASE_APPSTATE_KEYS_H
