#include "ferrule/src/client/device_registry/key_index_list.h"

#include <algorithm>
#include <array>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"

namespace ferrule::client::device_registry {

namespace {

/// The prefix of the bytes an account signs in a key-index list (account
/// identities use 6 0, device identities 6 1).
constexpr std::array<std::uint8_t, 2> kKeyIndexListPrefix = {0x06, 0x02};
constexpr std::uint8_t kDjbKeyType = 0x05;

}  // namespace

bool DecodedKeyIndexList::verify(ferrule::ferrobase::binary::ByteView account_key) const {
  if (account_key.size() == 33 && account_key.front() == kDjbKeyType) account_key = account_key.subspan(1);
  if (account_key.size() != 32 || signature.size() != 64) return false;
  std::array<std::uint8_t, 32> key{};
  std::ranges::copy(account_key, key.begin());
  ferrule::ferrobase::libsignal::crypto::Signature sig{};
  std::ranges::copy(signature, sig.begin());
  return ferrule::ferrobase::libsignal::crypto::verify_signature(
      ferrule::ferrobase::libsignal::crypto::CurvePublicKey(key), signed_message, sig);
}

std::optional<DecodedKeyIndexList> decode_key_index_list(ferrule::ferrobase::binary::ByteView signed_bytes) {
  namespace schema = ferrule::ferroschema;
  schema::SignedDetails outer;
  if (!schema::decode_signed_details(signed_bytes, outer) || !outer.has_details()) return std::nullopt;
  const auto& details = outer.details();
  schema::KeyIndexList inner;
  const ferrule::ferrobase::binary::ByteView inner_bytes(reinterpret_cast<const std::uint8_t*>(details.data()),
                                                         details.size());
  if (!schema::decode_key_index_list(inner_bytes, inner) || !inner.has_raw_id() || !inner.has_timestamp()) {
    return std::nullopt;
  }
  DecodedKeyIndexList list;
  list.raw_id = inner.raw_id();
  list.timestamp = inner.timestamp();
  list.current_index = inner.current_index();
  list.valid_indexes.assign(inner.valid_indexes().begin(), inner.valid_indexes().end());
  list.signed_message.assign(kKeyIndexListPrefix.begin(), kKeyIndexListPrefix.end());
  list.signed_message.insert(list.signed_message.end(), inner_bytes.begin(), inner_bytes.end());
  list.signature.assign(outer.signature().begin(), outer.signature().end());
  return list;
}

bool key_index_accepted(const DecodedKeyIndexList& list, std::optional<std::uint32_t> key_index) {
  if (!key_index) return false;
  return *key_index > list.current_index || std::ranges::find(list.valid_indexes, *key_index) != list.valid_indexes.end();
}

}  // namespace ferrule::client::device_registry
