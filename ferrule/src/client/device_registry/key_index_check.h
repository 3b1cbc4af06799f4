// key_index_check.h - whether a signed key-index list that the service sent
// for a user may vouch for that user's companion devices: it must decode,
// be signed by the account's identity key, and be no older than the last
// list of the user that passed.
//
//   auto checked = co_await check_key_index_list(registry, user_jid, bytes);
//   if (checked.verdict != KeyIndexVerdict::Verified) ... keep the stored list ...
//
// The account identity key is the own account's key (from pairing) for the
// own user, and for anyone else the identity of the user's primary device
// as the Signal store pinned it on first contact (under the user's LID or
// phone number). A changed identity is detected and reported where that
// pin changes; while none is pinned, nothing can vouch for a companion.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_CHECK_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_CHECK_H

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ferrule/src/client/device_registry/key_index_list.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client::device_registry {

using AccountKey = std::array<std::uint8_t, 32>;

/// The outcome of a key-index list check.
enum class KeyIndexVerdict : std::uint8_t {
  Verified,      ///< the list vouches for the companions it accepts
  Missing,       ///< companions came without any key-index list
  Undecodable,   ///< the bytes, or the list inside them, do not decode
  Unverifiable,  ///< no account identity key is known for the user yet
  BadSignature,  ///< not signed by the account's identity key
  Stale,         ///< older than the last verified list of the user
};

/// Why a list is not taken, for logs and errors ("" for Verified).
[[nodiscard]] std::string_view to_text(KeyIndexVerdict verdict) noexcept;

/// A 32-byte key, or a 33-byte one with the key-type byte 5 in front.
[[nodiscard]] std::optional<AccountKey> account_key_from(ferrule::ferrobase::binary::ByteView bytes) noexcept;

/// The account identity key of `user` (see above); none when not known.
/// Uses `registry.account_key` instead when it is set.
[[nodiscard]] Task<std::optional<AccountKey>> account_identity_key(RegistryContext registry, Jid user);

/// The verdict on `signed_bytes` for `user`, with the decoded list when it
/// decodes. A Verified list raises the user's mark (registry's watermarks,
/// under the user's canonical key), so an older one is Stale from then on.
/// The caller holds the device-topology lock.
struct CheckedKeyIndexList {
  KeyIndexVerdict verdict = KeyIndexVerdict::Undecodable;
  std::optional<DecodedKeyIndexList> list;
};
[[nodiscard]] Task<CheckedKeyIndexList> check_key_index_list(RegistryContext registry, Jid user,
                                                            ferrule::ferrobase::binary::Bytes signed_bytes);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_CHECK_H
