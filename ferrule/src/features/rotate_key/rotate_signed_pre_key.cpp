// rotate_signed_pre_key.cpp - the signed pre-key rotation.
#include "ferrule/src/features/rotate_key/rotate_signed_pre_key.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/src/iq/prekeys/rotate.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/request/iq_error.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::features::rotate_key {

namespace {

namespace signal_store = ferrule::ferrobase::libsignal::store;
namespace device = ferrule::ferrobase::store::device;
namespace crypto = ferrule::ferrobase::libsignal::crypto;
using Result = std::expected<void, GeneralError>;
using ferrule::store::persistence_manager::PersistenceManager;

constexpr std::uint32_t kMaxSignedPreKeyId = 0xFFFFFF;

std::shared_ptr<spdlog::logger> log() {
  return ferrule::ferrobase::support::logger_for("ferrule::features::rotate_key");
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
  if (b < 0 && a > std::numeric_limits<std::int64_t>::max() + b) return std::numeric_limits<std::int64_t>::max();
  return a - b;
}

/// The key to upload: a staged one or a new one.
struct Candidate {
  signal_store::KeyPair pair;
  std::array<std::uint8_t, 64> signature{};
};

std::expected<Candidate, GeneralError> read_staged(const std::vector<std::uint8_t>& bytes) {
  auto record = signal_store::SignedPreKeyRecord::decode(bytes);
  if (!record) return std::unexpected(GeneralError::msg("staged record decode: " + record.error().message()));
  if (!record->public_key) return std::unexpected(GeneralError::msg("staged record missing public"));
  auto public_key = signal_store::check_public_key(record->public_key);
  if (!public_key) return std::unexpected(GeneralError::msg("staged record public key: " + public_key.error().message()));
  if (!record->private_key) return std::unexpected(GeneralError::msg("staged record missing private"));
  auto pair = signal_store::KeyPair::from_record(record->public_key, record->private_key);
  if (!pair) return std::unexpected(GeneralError::msg("staged record private key: " + pair.error().message()));
  if (!record->signature) return std::unexpected(GeneralError::msg("staged record missing signature"));
  if (record->signature->size() != 64) return std::unexpected(GeneralError::msg("staged signature must be 64 bytes"));
  Candidate out{.pair = std::move(*pair)};
  std::copy(record->signature->begin(), record->signature->end(), out.signature.begin());
  return out;
}

Candidate mint(const device::Device& current) {
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  Candidate out{.pair = signal_store::KeyPair::generate(random)};
  const crypto::CurvePrivateKey signer(current.identity_key.private_key.bytes);
  const auto message = device::serialized_public_key(out.pair);
  const crypto::ByteView pieces[] = {message};
  out.signature = crypto::xeddsa_sign(signer, pieces, random);
  return out;
}

std::chrono::system_clock::time_point wall_time(std::int64_t millis) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
}

/// Records a new baseline and flushes; a failed flush is only logged.
Task<void> reschedule(const std::shared_ptr<PersistenceManager>& pm, std::int64_t attempt_ms, std::uint16_t code) {
  std::int64_t baseline = attempt_ms;
  if (code >= 500) baseline = saturating_sub(attempt_ms, kRotationIntervalMs - kServerErrorRetryMs);
  if (baseline <= 0) baseline = 1;
  auto change = pm->modify_device(device::SetSignedPreKeyRotation{.rotated_at_ms = static_cast<std::uint64_t>(baseline)});
  co_await std::move(change);
  auto flush = pm->flush();
  auto flushed = co_await std::move(flush);
  if (!flushed) log()->warn("failed to persist the signed pre-key rotation schedule: {}", flushed.error().message());
}

Task<Result> rotate_locked(std::shared_ptr<ferrule::client::Client> client) {
  const auto pm = client->persistence();
  if (!pm) co_return std::unexpected(GeneralError::msg("the client has no device record"));
  const auto& clock = *client->clock();
  const auto current = pm->device_snapshot();
  const std::int64_t baseline = current->last_signed_pre_key_rotation_ms;
  const std::int64_t now = device::wall_millis(clock);
  if (baseline == 0) {
    auto change = pm->modify_device(device::SetSignedPreKeyRotation{.rotated_at_ms = static_cast<std::uint64_t>(now)});
    co_await std::move(change);
    auto flush = pm->flush();
    auto flushed = co_await std::move(flush);
    if (!flushed) co_return std::unexpected(GeneralError::context("failed to flush rotation baseline", std::move(flushed.error())));
    co_return Result{};
  }
  if (saturating_sub(now, baseline) < kRotationIntervalMs) co_return Result{};

  const std::int64_t attempt_ms = device::wall_millis(clock);
  const std::uint32_t old_id = current->signed_pre_key_id;
  const std::uint32_t new_id = next_signed_pre_key_id(old_id);
  const auto backend = pm->backend();

  auto load_staged = backend->get_signed_prekey(new_id);
  auto staged = co_await std::move(load_staged);
  if (!staged) co_return std::unexpected(GeneralError::context("failed to load staged signed pre-key", std::move(staged.error())));
  Candidate candidate;
  if (*staged) {
    auto read = read_staged(**staged);
    if (!read) co_return std::unexpected(std::move(read.error()));
    candidate = std::move(*read);
  } else {
    candidate = mint(*current);
    const auto record = signal_store::signed_pre_key_record(new_id, candidate.pair, candidate.signature, wall_time(attempt_ms));
    auto stage = backend->store_signed_prekey(new_id, record.encode());
    auto stored = co_await std::move(stage);
    if (!stored) co_return std::unexpected(GeneralError::context("failed to stage new signed pre-key", std::move(stored.error())));
  }
  {
    const auto retained = signal_store::signed_pre_key_record(old_id, current->signed_pre_key,
                                                              current->signed_pre_key_signature, wall_time(attempt_ms));
    auto retain = backend->store_signed_prekey(old_id, retained.encode());
    auto stored = co_await std::move(retain);
    if (!stored) co_return std::unexpected(GeneralError::context("failed to retain old signed pre-key", std::move(stored.error())));
  }

  namespace iq_prekeys = ferrule::ferrobase::iq::prekeys;
  auto query = iq_prekeys::build_rotate_iq(iq_prekeys::SignedPreKeyUpload{
      .id = new_id,
      .public_key = candidate.pair.public_key,
      .signature = iq_prekeys::Bytes(candidate.signature.begin(), candidate.signature.end())});
  if (!query) co_return std::unexpected(GeneralError::msg(query.error().message()));
  auto send = client->send_iq(client->generate_request_id(), std::move(*query));
  auto answer = co_await std::move(send);
  if (!answer) {
    auto error = std::move(answer.error());
    const auto* server = error.server_error();
    if (server == nullptr) {
      log()->warn("signed pre-key rotation upload failed: {}; keeping the staged key, will retry on a later connect",
                  error.message());
      co_return std::unexpected(GeneralError::from(std::move(error)));
    }
    const std::uint16_t code = server->code;
    if (code == 406 || code == 409) {
      auto drop = backend->remove_signed_prekey(new_id);
      auto dropped = co_await std::move(drop);
      if (!dropped) {
        co_return std::unexpected(GeneralError::context(
            "failed to drop rejected staged signed pre-key " + std::to_string(new_id), std::move(dropped.error())));
      }
      log()->warn(
          "signed pre-key rotation rejected (code={}, text='{}'); discarded the rejected key, will remint on a later "
          "connect",
          code, server->text);
    } else {
      log()->warn(
          "signed pre-key rotation upload rejected (code={}, text='{}'); keeping the staged key, will retry on a later "
          "connect",
          code, server->text);
    }
    auto rescheduling = reschedule(pm, attempt_ms, code);
    co_await std::move(rescheduling);
    co_return std::unexpected(GeneralError::from(std::move(error)));
  }

  auto install = pm->modify_device(device::SetSignedPreKey{.key = candidate.pair,
                                                          .id = new_id,
                                                          .signature = candidate.signature,
                                                          .rotated_at_ms = static_cast<std::uint64_t>(attempt_ms)});
  co_await std::move(install);
  auto flush = pm->flush();
  auto flushed = co_await std::move(flush);
  if (!flushed) co_return std::unexpected(GeneralError::context("failed to flush rotated signed pre-key", std::move(flushed.error())));
  auto drop = backend->remove_signed_prekey(new_id);
  auto dropped = co_await std::move(drop);
  if (!dropped) log()->warn("failed to drop staged signed pre-key {}: {}", new_id, dropped.error().message());

  auto load_retained = backend->get_signed_prekeys();
  auto stored = co_await std::move(load_retained);
  if (!stored) co_return std::unexpected(GeneralError::context("failed to load retained signed pre-keys", std::move(stored.error())));
  std::vector<std::uint32_t> ids;
  ids.reserve(stored->size());
  for (const auto& entry : *stored) ids.push_back(entry.id);
  for (const auto id : signed_pre_keys_to_prune(new_id, std::move(ids))) {
    auto remove = backend->remove_signed_prekey(id);
    auto removed = co_await std::move(remove);
    if (!removed) log()->warn("failed to prune retained signed pre-key {}: {}", id, removed.error().message());
  }
  co_return Result{};
}

}  // namespace

std::uint32_t next_signed_pre_key_id(std::uint32_t id) noexcept { return id < kMaxSignedPreKeyId ? id + 1 : 1; }

std::vector<std::uint32_t> signed_pre_keys_to_prune(std::uint32_t current, std::vector<std::uint32_t> stored) {
  // How many ids were issued after `id` up to `current`: ids count up and
  // wrap from kMaxSignedPreKeyId to 1, so this is the age in issue order.
  const auto age = [current](std::uint32_t id) -> std::uint64_t {
    const std::uint64_t span = kMaxSignedPreKeyId;
    const std::uint64_t c = current % span;
    const std::uint64_t i = id % span;
    return (c + span - i) % span;
  };
  std::erase(stored, current);
  std::ranges::sort(stored);
  stored.erase(std::ranges::unique(stored).begin(), stored.end());
  std::ranges::stable_sort(stored, [&](std::uint32_t a, std::uint32_t b) { return age(a) < age(b); });
  if (stored.size() <= kRetainedSignedPreKeys) return {};
  return {stored.begin() + kRetainedSignedPreKeys, stored.end()};
}

Task<Result> rotate_signed_pre_key(std::shared_ptr<ferrule::client::Client> client,
                                   ferrule::ferrobase::support::AsyncMutex& rotation_lock) {
  auto hold = rotation_lock.try_lock();
  if (!hold) co_return Result{};
  auto rotation = rotate_locked(std::move(client));
  co_return co_await std::move(rotation);
}

}  // namespace ferrule::features::rotate_key
