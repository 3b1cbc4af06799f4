#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_codecs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferrobase/support/utf8.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/wire_varint.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::AppStateSyncKey;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::HashState;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;

namespace {

constexpr std::size_t kEntryBudget = 33'554'432;
constexpr std::size_t kEntryCharge = 48;
constexpr int kNestingLimit = 100;

void put_bytes(Bytes& out, std::uint32_t field, std::span<const std::uint8_t> bytes) {
  detail::put_varint(out, (std::uint64_t{field} << 3) | 2);
  detail::put_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

StoreError malformed(std::string text) { return StoreError::serialization(std::move(text)); }

/// A forward-only reader of one wire-format message.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool done() const { return at_ >= bytes_.size(); }

  [[nodiscard]] StoreResult<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ >= bytes_.size()) return std::unexpected(malformed("truncated varint"));
      const std::uint8_t byte = bytes_[at_++];
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::unexpected(malformed("varint too long"));
  }

  [[nodiscard]] StoreResult<std::span<const std::uint8_t>> length_delimited() {
    ORVO_TRY(length, varint());
    if (length > bytes_.size() - at_) return std::unexpected(malformed("truncated length-delimited field"));
    const auto field = bytes_.subspan(at_, static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return field;
  }

  /// Skips a field of `wire_type` (field number `field` for groups).
  [[nodiscard]] StoreResult<void> skip(std::uint32_t wire_type, std::uint64_t field, int depth) {
    switch (wire_type) {
      case 0: {
        ORVO_TRY_VOID(varint());
        return {};
      }
      case 1: return advance(8);
      case 5: return advance(4);
      case 2: {
        ORVO_TRY(v, length_delimited());
        return {};
      }
      case 3: {
        if (depth >= kNestingLimit) return std::unexpected(malformed("recursion limit reached"));
        for (;;) {
          ORVO_TRY(tag, varint());
          const auto type = static_cast<std::uint32_t>(tag & 7);
          if (type == 4) {
            if ((tag >> 3) != field) return std::unexpected(malformed("mismatched end group"));
            return {};
          }
          if ((tag >> 3) == 0) return std::unexpected(malformed("invalid field number 0"));
          ORVO_TRY_VOID(skip(type, tag >> 3, depth + 1));
        }
      }
      default: return std::unexpected(malformed("invalid wire type " + std::to_string(wire_type)));
    }
  }

 private:
  [[nodiscard]] StoreResult<void> advance(std::size_t n) {
    if (n > bytes_.size() - at_) return std::unexpected(malformed("truncated fixed-width field"));
    at_ += n;
    return {};
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

/// Field numbers run from 1 to 2^29 - 1; a tag outside that range fails the
/// decode, as the protobuf runtime refuses it.
constexpr std::uint64_t kMaxFieldNumber = (std::uint64_t{1} << 29) - 1;

/// The field number and wire type of `tag`, or the decode error of a field
/// number 0 or one beyond the largest.
[[nodiscard]] StoreResult<std::pair<std::uint64_t, std::uint32_t>> split_tag(std::uint64_t tag) {
  const std::uint64_t field = tag >> 3;
  if (field == 0 || field > kMaxFieldNumber) {
    return std::unexpected(malformed("invalid field number " + std::to_string(field)));
  }
  return std::pair{field, static_cast<std::uint32_t>(tag & 7)};
}

/// The encoded size of a length-delimited field of `size` bytes with a
/// one-byte tag.
[[nodiscard]] std::size_t bytes_field_size(std::size_t size) { return 1 + detail::varint_size(size) + size; }

StoreError wrong_type(std::string_view message, std::uint64_t field) {
  return malformed(std::string(message) + ": field " + std::to_string(field) + " has an unexpected wire type");
}


}  // namespace

StoreError fixed_length_error(std::string_view label, std::size_t expected, std::size_t actual) {
  return StoreError::serialization(std::string(label) + ": expected " + std::to_string(expected) + " bytes, got " +
                                   std::to_string(actual));
}

Bytes encode_app_state_sync_key(const AppStateSyncKey& key) {
  Bytes out;
  // One allocation of exactly the encoded size.
  std::size_t size = 0;
  if (!key.key_data.empty()) size += bytes_field_size(key.key_data.size());
  if (!key.fingerprint.empty()) size += bytes_field_size(key.fingerprint.size());
  if (key.timestamp != 0) size += 1 + detail::varint_size(static_cast<std::uint64_t>(key.timestamp));
  out.reserve(size);
  if (!key.key_data.empty()) put_bytes(out, 1, key.key_data);
  if (!key.fingerprint.empty()) put_bytes(out, 2, key.fingerprint);
  if (key.timestamp != 0) {
    out.push_back(0x18);
    detail::put_varint(out, static_cast<std::uint64_t>(key.timestamp));
  }
  return out;
}

StoreResult<AppStateSyncKey> decode_app_state_sync_key(std::span<const std::uint8_t> bytes) {
  AppStateSyncKey key;
  WireReader reader(bytes);
  while (!reader.done()) {
    ORVO_TRY(tag, reader.varint());
    ORVO_TRY(split, split_tag(tag));
    const auto [field, type] = split;
    if (field == 1 || field == 2) {
      if (type != 2) return std::unexpected(wrong_type("AppStateSyncKey", field));
      ORVO_TRY(value, reader.length_delimited());
      (field == 1 ? key.key_data : key.fingerprint).assign(value.begin(), value.end());
    } else if (field == 3) {
      if (type != 0) return std::unexpected(wrong_type("AppStateSyncKey", field));
      ORVO_TRY(value, reader.varint());
      key.timestamp = static_cast<std::int64_t>(value);
    } else {
      ORVO_TRY_VOID(reader.skip(type, field, 0));
    }
  }
  if (key.key_data.size() != 32) return std::unexpected(fixed_length_error("app_state_sync_key.key_data", 32, key.key_data.size()));
  return key;
}

Bytes encode_hash_state(const HashState& state) {
  const auto entry_size = [](const std::string& name, const Bytes& value) {
    return bytes_field_size(name.size()) + bytes_field_size(value.size());
  };
  // One allocation of exactly the encoded size.
  std::size_t size = bytes_field_size(state.hash.size());
  if (state.version != 0) size += 1 + detail::varint_size(state.version);
  for (const auto& [name, value] : state.entries) size += bytes_field_size(entry_size(name, value));
  if (state.flag4) size += 2;
  if (state.flag5) size += 2;
  Bytes out;
  out.reserve(size);
  if (state.version != 0) {
    out.push_back(0x08);
    detail::put_varint(out, state.version);
  }
  put_bytes(out, 2, state.hash);
  for (const auto& [name, value] : state.entries) {
    // The entry is written in place: its length first, then its two fields.
    out.push_back(0x1a);
    detail::put_varint(out, entry_size(name, value));
    put_bytes(out, 1, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    put_bytes(out, 2, value);
  }
  if (state.flag4) out.insert(out.end(), {0x20, 0x01});
  if (state.flag5) out.insert(out.end(), {0x28, 0x01});
  return out;
}

StoreResult<HashState> decode_hash_state(std::span<const std::uint8_t> bytes) {
  HashState state;
  std::optional<std::span<const std::uint8_t>> hash;
  std::size_t entries = 0;
  WireReader reader(bytes);
  while (!reader.done()) {
    ORVO_TRY(tag, reader.varint());
    ORVO_TRY(split, split_tag(tag));
    const auto [field, type] = split;
    if (field == 1 || field == 4 || field == 5) {
      if (type != 0) return std::unexpected(wrong_type("HashState", field));
      ORVO_TRY(value, reader.varint());
      if (field == 1) state.version = value;
      else if (field == 4) state.flag4 = value != 0;
      else state.flag5 = value != 0;
    } else if (field == 2) {
      if (type != 2) return std::unexpected(wrong_type("HashState", field));
      ORVO_TRY(value, reader.length_delimited());
      hash = value;
    } else if (field == 3) {
      if (type != 2) return std::unexpected(wrong_type("HashState", field));
      ORVO_TRY(value, reader.length_delimited());
      if (++entries > kEntryBudget / kEntryCharge) return std::unexpected(malformed("too many hash state entries"));
      std::string key;
      Bytes entry_value;
      WireReader entry(value);
      while (!entry.done()) {
        ORVO_TRY(entry_tag, entry.varint());
        ORVO_TRY(entry_split, split_tag(entry_tag));
        const auto [entry_field, entry_type] = entry_split;
        if (entry_field == 1 || entry_field == 2) {
          if (entry_type != 2) return std::unexpected(wrong_type("HashState entry", entry_field));
          ORVO_TRY(part, entry.length_delimited());
          if (entry_field == 1) {
            if (!ferrule::ferrobase::support::is_valid_utf8(part)) return std::unexpected(malformed("hash state entry key is not UTF-8"));
            key.assign(part.begin(), part.end());
          } else {
            entry_value.assign(part.begin(), part.end());
          }
        } else {
          ORVO_TRY_VOID(entry.skip(entry_type, entry_field, 0));
        }
      }
      state.entries.insert_or_assign(std::move(key), std::move(entry_value));
    } else {
      ORVO_TRY_VOID(reader.skip(type, field, 0));
    }
  }
  const std::size_t hash_size = hash ? hash->size() : 0;
  if (hash_size != state.hash.size()) return std::unexpected(fixed_length_error("hash_state.hash", 128, hash_size));
  std::ranges::copy(*hash, state.hash.begin());
  return state;
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
