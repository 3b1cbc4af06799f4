#include "ferrule/ferrobase/src/store/device/signal_store_ops.h"

#include <boost/asio/awaitable.hpp>

#include <cstring>
#include <string>
#include <utility>

#include "ferrule/ferrobase/libsignal/protocol/keys.h"

namespace ferrule::ferrobase::store::device {
namespace {

using ferrule::ferrobase::libsignal::core::Bytes;
using ferrule::ferrobase::libsignal::core::wipe;

/// A row that holds only a 32-byte private key: the record of `id` with the
/// clamped key and the public key derived from it.
PreKeyRecord record_from_bare_private_key(std::uint32_t id, const Bytes& row) {
  Key32 private_key;
  std::memcpy(private_key.data(), row.data(), 32);
  ferrule::ferrobase::libsignal::core::clamp_private_key(private_key.data());
  const auto public_key = ferrule::ferrobase::libsignal::protocol::derive_public_key(private_key);
  PreKeyRecord record;
  record.id = id;
  record.public_key = Bytes(public_key.begin(), public_key.end());
  record.private_key = Bytes(private_key.bytes.begin(), private_key.bytes.end());
  return record;
}

}  // namespace

DeviceStoreTask<std::optional<PreKeyRecord>> load_prekey(SignalKeyStore& store, std::uint32_t id) {
  auto read = co_await store.get_prekey(id);
  if (!read) co_return std::unexpected(GeneralError::from(std::move(read.error())));
  if (!*read) co_return std::optional<PreKeyRecord>{};
  Bytes row = std::move(**read);
  auto decoded = PreKeyRecord::decode(row);
  std::optional<PreKeyRecord> result;
  if (decoded) {
    result = std::move(*decoded);
  } else if (row.size() == 32) {
    result = record_from_bare_private_key(id, row);
  }
  // The row holds private key material either way.
  wipe(row);
  co_return result;
}

DeviceStoreTask<void> store_prekey(SignalKeyStore& store, std::uint32_t id, const PreKeyRecord& record,
                                   bool uploaded) {
  auto pair = record.key_pair();
  if (!pair) co_return std::unexpected(GeneralError::from(std::move(pair.error())));
  Bytes encoded;
  PreKeyRecord::encode(record.id.value_or(id), *pair, encoded);
  auto written = co_await store.store_prekey(id, std::move(encoded), uploaded);
  if (!written) co_return std::unexpected(GeneralError::from(std::move(written.error())));
  co_return std::expected<void, GeneralError>{};
}

DeviceStoreTask<std::optional<SignedPreKeyRecord>> load_signed_prekey(const Device& device, SignalKeyStore& store,
                                                                      std::uint32_t id,
                                                                      std::chrono::system_clock::time_point now) {
  if (id == device.signed_pre_key_id) {
    co_return std::optional<SignedPreKeyRecord>(ferrule::ferrobase::libsignal::store::signed_pre_key_record(
        id, device.signed_pre_key, device.signed_pre_key_signature, now));
  }
  auto read = co_await store.get_signed_prekey(id);
  if (!read) co_return std::unexpected(GeneralError::from(std::move(read.error())));
  if (!*read) co_return std::optional<SignedPreKeyRecord>{};
  Bytes row = std::move(**read);
  auto decoded = SignedPreKeyRecord::decode(row);
  wipe(row);
  if (!decoded) co_return std::unexpected(GeneralError::from(std::move(decoded.error())));
  co_return std::optional<SignedPreKeyRecord>(std::move(*decoded));
}

DeviceStoreTask<bool> contains_session(SignalKeyStore& store,
                                       const ferrule::ferrobase::libsignal::core::ProtocolAddress& address) {
  auto found = co_await store.has_session(std::string(address.text()));
  if (!found) co_return std::unexpected(GeneralError::from(std::move(found.error())));
  co_return *found;
}

}  // namespace ferrule::ferrobase::store::device
