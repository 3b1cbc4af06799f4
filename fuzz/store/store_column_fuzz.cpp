// Feeds arbitrary bytes to the decoders of stored columns. The first byte
// picks the decoder. A column that decodes must encode back to bytes that
// decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_codecs.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"

namespace sqlite_store = ferrule::storages::sqlite_storage::sqlite_store;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void fuzz_sync_key(std::span<const std::uint8_t> bytes) {
  auto key = sqlite_store::decode_app_state_sync_key(bytes);
  if (!key) return;
  const auto encoded = sqlite_store::encode_app_state_sync_key(*key);
  auto again = sqlite_store::decode_app_state_sync_key(encoded);
  require(again.has_value());
  require(sqlite_store::encode_app_state_sync_key(*again) == encoded);
}

void fuzz_hash_state(std::span<const std::uint8_t> bytes) {
  auto state = sqlite_store::decode_hash_state(bytes);
  if (!state) return;
  const auto encoded = sqlite_store::encode_hash_state(*state);
  auto again = sqlite_store::decode_hash_state(encoded);
  require(again.has_value());
  require(sqlite_store::encode_hash_state(*again) == encoded);
}

void fuzz_device_entries(std::string_view json) {
  auto entries = sqlite_store::parse_device_entries(json);
  if (!entries) return;
  const auto written = sqlite_store::serialize_device_entries(*entries);
  auto again = sqlite_store::parse_device_entries(written);
  require(again.has_value());
  require(sqlite_store::serialize_device_entries(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: fuzz_sync_key(rest); break;
    case 1: fuzz_hash_state(rest); break;
    default:
      fuzz_device_entries(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
      break;
  }
  return 0;
}
