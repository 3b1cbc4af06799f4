// The adapter's identity, pre-key, signed pre-key and sender-key operations.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/src/store/device/signal_store_ops.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/signal_store/backend_errors.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"

namespace ferrule::client::signal_store {

namespace support = ferrule::ferrobase::support;
namespace device_ops = ferrule::ferrobase::store::device;
using ferrule::ferrobase::libsignal::core::Bytes;
using ferrule::ferrobase::libsignal::core::ByteView;
using ferrule::ferrobase::libsignal::core::constant_time_equal;
using ferrule::ferrobase::libsignal::store::IdentityKeyPair;
using ferrule::ferrobase::libsignal::store::PreKeyRecord;
using ferrule::ferrobase::libsignal::store::SignedPreKeyRecord;

namespace {

using IdentityAnswer = storage::Result<std::optional<PublicKey32>>;

/// A cached identity's bytes as a key: none for no bytes or an empty value,
/// the key for exactly 32 bytes, BadKeyLength (as a stored-record failure)
/// for any other length.
IdentityAnswer decode_identity(const Bytes* bytes) {
  if (bytes == nullptr || bytes->empty()) return std::optional<PublicKey32>{};
  if (bytes->size() != 32) {
    return std::unexpected(SignalError::backend(
        kStoredRecordContext, support::box_error(SignalError::bad_key_length(bytes->size()))));
  }
  PublicKey32 key{};
  std::memcpy(key.data(), bytes->data(), 32);
  return std::optional<PublicKey32>(key);
}

/// True when an earlier key exists and differs from `key` (constant time).
bool identity_changed(const std::optional<PublicKey32>& before, const PublicKey32& key) {
  return before.has_value() && !constant_time_equal(ByteView(before->data(), 32), ByteView(key.data(), 32));
}

Bytes key_bytes(const PublicKey32& key) { return Bytes(key.begin(), key.end()); }

std::chrono::system_clock::time_point wall_now(const PersistenceManager& persistence) {
  if (const auto& clock = persistence.clock()) return clock->system_now();
  return std::chrono::system_clock::now();
}

}  // namespace

// [identities]

SignalStoreAdapter::Task<SignalStoreAdapter::Result<IdentityKeyPair>> SignalStoreAdapter::get_identity_key_pair() {
  const auto device = persistence_->device_snapshot();
  if (!device) {
    co_return std::unexpected(SignalError::backend(
        kIdentityKeyPairContext, support::make_text_error("the client has no device record")));
  }
  co_return IdentityKeyPair{device->identity_key.public_key, device->identity_key.private_key};
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<std::uint32_t>> SignalStoreAdapter::get_local_registration_id() {
  const auto device = persistence_->device_snapshot();
  if (!device) {
    co_return std::unexpected(SignalError::backend(
        kRegistrationIdContext, support::make_text_error("the client has no device record")));
  }
  co_return device->registration_id;
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<std::optional<PublicKey32>>> SignalStoreAdapter::get_identity(
    ProtocolAddress address) {
  std::string key(address.text());
  if (const auto cached = cache_->try_get_identity(key)) co_return decode_identity(cached->key.get());
  const auto backend = persistence_->backend();
  auto reading = cache_->get_identity(*backend, std::move(key));
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(backend_error(kGetIdentityContext, std::move(read.error())));
  if (!*read) co_return std::optional<PublicKey32>{};
  co_return decode_identity((*read)->get());
}

storage::FastPath<bool> SignalStoreAdapter::try_save_identity(const ProtocolAddress& address,
                                                              const PublicKey32& key) {
  const std::string text(address.text());
  const auto cached = cache_->try_get_identity(text);
  if (!cached) return std::nullopt;
  auto before = decode_identity(cached->key.get());
  if (!before) return Result<bool>(std::unexpected(std::move(before.error())));
  const bool changed = identity_changed(*before, key);
  // The lock may have been taken since the read: then nothing is written.
  if (!cache_->try_put_identity(text, key_bytes(key))) return std::nullopt;
  return Result<bool>(changed);
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<bool>> SignalStoreAdapter::save_identity(ProtocolAddress address,
                                                                                             PublicKey32 key) {
  if (auto fast = try_save_identity(address, key)) co_return std::move(*fast);
  auto reading = get_identity(address);
  auto before = co_await std::move(reading);
  if (!before) co_return std::unexpected(std::move(before.error()));
  const bool changed = identity_changed(*before, key);
  auto writing = cache_->put_identity(std::string(address.text()), key_bytes(key));
  co_await std::move(writing);
  co_return changed;
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<bool>> SignalStoreAdapter::is_trusted_identity(
    ProtocolAddress, PublicKey32, storage::TrustDirection) {
  co_return true;
}

storage::FastPath<bool> SignalStoreAdapter::try_is_trusted_identity(const ProtocolAddress&, const PublicKey32&,
                                                                    storage::TrustDirection) {
  return Result<bool>(true);
}

// [pre-keys]

SignalStoreAdapter::Task<SignalStoreAdapter::Result<PreKeyRecord>> SignalStoreAdapter::get_pre_key(std::uint32_t id) {
  const auto backend = persistence_->backend();
  auto loading = device_ops::load_prekey(*backend, id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(backend_error(kBackendContext, std::move(loaded.error())));
  if (!*loaded) co_return std::unexpected(SignalError::invalid_pre_key_id());
  auto checked = PreKeyRecord::check_loaded(std::move(**loaded));
  if (!checked) {
    co_return std::unexpected(
        SignalError::backend(kStoredRecordContext, support::box_error(std::move(checked.error()))));
  }
  co_return std::move(*checked);
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<void>> SignalStoreAdapter::save_pre_key(std::uint32_t id,
                                                                                            PreKeyRecord record) {
  auto stored_form = record.for_storage();
  if (!stored_form) co_return std::unexpected(std::move(stored_form.error()));
  const auto backend = persistence_->backend();
  auto storing = device_ops::store_prekey(*backend, id, *stored_form, /*uploaded=*/false);
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(backend_error(kBackendContext, std::move(stored.error())));
  co_return Result<void>{};
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<void>> SignalStoreAdapter::remove_pre_key(std::uint32_t id) {
  const auto backend = persistence_->backend();
  auto removing = backend->remove_prekey(id);
  auto removed = co_await std::move(removing);
  if (!removed) {
    co_return std::unexpected(
        backend_error(kBackendContext, support::GeneralError::from(std::move(removed.error()))));
  }
  co_return Result<void>{};
}

// [signed pre-keys]

SignalStoreAdapter::Task<SignalStoreAdapter::Result<SignedPreKeyRecord>> SignalStoreAdapter::get_signed_pre_key(
    std::uint32_t id) {
  const auto backend = persistence_->backend();
  std::optional<SignedPreKeyRecord> found;
  // A second look with a fresh snapshot: a rotation may have replaced the
  // record between the sender's fetch and this read.
  for (int look = 0; look < 2 && !found; ++look) {
    const auto device = persistence_->device_snapshot();
    auto loading = device_ops::load_signed_prekey(*device, *backend, id, wall_now(*persistence_));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(backend_error(kBackendContext, std::move(loaded.error())));
    found = std::move(*loaded);
  }
  if (!found) {
    const auto log = support::logger_for(kLogTarget);
    if (log->should_log(spdlog::level::warn)) {
      log->warn("signed pre-key {} is not addressable; no retained record exists for it and the current id is {}",
                id, persistence_->device_snapshot()->signed_pre_key_id);
    }
    co_return std::unexpected(SignalError::invalid_signed_pre_key_id());
  }
  auto checked = SignedPreKeyRecord::check_loaded(std::move(*found));
  if (!checked) {
    co_return std::unexpected(
        SignalError::backend(kStoredRecordContext, support::box_error(std::move(checked.error()))));
  }
  co_return std::move(*checked);
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<void>> SignalStoreAdapter::save_signed_pre_key(
    std::uint32_t, SignedPreKeyRecord) {
  co_return Result<void>{};
}

// [sender keys]

SignalStoreAdapter::Task<SignalStoreAdapter::Result<void>> SignalStoreAdapter::store_sender_key(SenderKeyName name,
                                                                                                SenderKeyRecord record) {
  auto storing = cache_->store_sender_key(name.text(), std::move(record));
  co_await std::move(storing);
  co_return Result<void>{};
}

SignalStoreAdapter::Task<SignalStoreAdapter::Result<std::optional<SignalStoreAdapter::SenderKeyRecord>>>
SignalStoreAdapter::load_sender_key(SenderKeyName name) {
  const auto backend = persistence_->backend();
  auto loading = cache_->load_sender_key(*backend, name.text());
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(backend_error(kBackendContext, std::move(loaded.error())));
  if (!*loaded) co_return std::optional<SenderKeyRecord>{};
  co_return std::optional<SenderKeyRecord>(**loaded);
}

SignalStoreAdapter::Task<std::shared_ptr<SignalStoreAdapter::AsyncMutex>> SignalStoreAdapter::sender_key_lock(
    SenderKeyName name) {
  auto locking = cache_->sender_key_lock(name.text());
  co_return co_await std::move(locking);
}

SignalStoreAdapter::Task<std::shared_ptr<SignalStoreAdapter::AsyncMutex>> SignalStoreAdapter::sender_key_setup_lock(
    SenderKeyName name) {
  auto locking = cache_->sender_key_lock(name.text() + "::setup");
  co_return co_await std::move(locking);
}

}  // namespace ferrule::client::signal_store
