// wire_varint.h - the protocol-buffer varint, as the store's column
// encoders write it. Internal to the store library.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_WIRE_VARINT_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_WIRE_VARINT_H

#include <cstddef>
#include <cstdint>

#include "ferrule/ferrobase/src/store_backend/store_records.h"

namespace ferrule::storages::sqlite_storage::sqlite_store::detail {

/// The encoded size of `value`: 1 to 10 bytes.
[[nodiscard]] inline std::size_t varint_size(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

/// Appends `value` in seven-bit groups, lowest first.
inline void put_varint(ferrule::ferrobase::store_backend::Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store::detail

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_DETAIL_WIRE_VARINT_H
