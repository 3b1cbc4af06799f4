// key_index_list.h - the signed key-index list a usync answer carries for a
// user: which key indexes of the user's companion devices are valid, and
// the raw identity number of the account that signed it.
//
//   auto list = decode_key_index_list(bytes);        // none: does not decode
//   if (list && !list->verify(account_key)) refuse();
//   bool ok = key_index_accepted(*list, device.key_index);
//
// The bytes are the signed details: the encoded list and the account's
// signature over a two-byte prefix followed by the encoded list.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_LIST_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_LIST_H

#include <cstdint>
#include <optional>
#include <vector>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::client::device_registry {

struct DecodedKeyIndexList {
  std::uint32_t raw_id = 0;
  std::uint64_t timestamp = 0;
  std::uint32_t current_index = 0;
  std::vector<std::uint32_t> valid_indexes;
  /// What the account signed (prefix and encoded list) and its signature.
  ferrule::ferrobase::binary::Bytes signed_message;
  ferrule::ferrobase::binary::Bytes signature;

  /// Whether the signature verifies with the account's 32-byte identity
  /// key (a 33-byte key with the type byte 5 in front is accepted too).
  [[nodiscard]] bool verify(ferrule::ferrobase::binary::ByteView account_key) const;
};

/// The list in `signed_bytes`, or none when the bytes (or the list inside
/// them) do not decode, or the list lacks its raw id or its time stamp.
[[nodiscard]] std::optional<DecodedKeyIndexList> decode_key_index_list(
    ferrule::ferrobase::binary::ByteView signed_bytes);

/// A companion's key index is accepted when it is known and either one of
/// the list's valid indexes or above its current index.
[[nodiscard]] bool key_index_accepted(const DecodedKeyIndexList& list, std::optional<std::uint32_t> key_index);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_KEY_INDEX_LIST_H
