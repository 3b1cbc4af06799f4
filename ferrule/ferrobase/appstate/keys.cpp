#include "ferrule/ferrobase/appstate/keys.h"

#include <cstring>
#include <optional>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferrobase/libsignal/protocol/keys.h"

namespace ferrule::ferrobase::appstate {

ExpandedAppStateKeys::~ExpandedAppStateKeys() {
  for (auto* key : {&index_key, &value_encryption_key, &value_mac_key, &snapshot_mac_key, &patch_mac_key}) {
    libsignal::core::secure_wipe(key->data(), key->size());
  }
}

namespace keys {

ExpandedAppStateKeys expand_app_state_keys(std::span<const std::uint8_t> key_data) {
  // No salt: the extract step starts from the process-wide HMAC state keyed
  // with 32 zero bytes and only feeds the key data.
  const auto prk = libsignal::protocol::hkdf_extract(std::nullopt, libsignal::core::ByteView(key_data.data(), key_data.size()));
  std::array<std::uint8_t, kExpandedKeysLength> okm{};
  const libsignal::core::ByteView info(reinterpret_cast<const std::uint8_t*>(kMutationKeysInfo.data()),
                                       kMutationKeysInfo.size());
  libsignal::protocol::hkdf_expand(prk, info, okm.data(), okm.size());
  ExpandedAppStateKeys out;
  std::size_t offset = 0;
  for (auto* key : {&out.index_key, &out.value_encryption_key, &out.value_mac_key, &out.snapshot_mac_key,
                    &out.patch_mac_key}) {
    std::memcpy(key->data(), okm.data() + offset, key->size());
    offset += key->size();
  }
  libsignal::core::secure_wipe(okm.data(), okm.size());
  return out;
}

}  // namespace keys
}  // namespace ferrule::ferrobase::appstate
