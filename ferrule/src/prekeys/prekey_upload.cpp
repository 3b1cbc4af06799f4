// prekey_upload.cpp - one batch over the pre-key window, the login upload
// and the retry loop.
#include "ferrule/src/prekeys/prekey_upload.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/ferrobase/src/iq/prekeys/upload.h"
#include "ferrule/ferrobase/src/runtime/blocking.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/prekeys/prekeys_log.h"
#include "ferrule/src/prekeys/prekey_window.h"
#include "ferrule/src/request/iq_error.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::prekeys {

namespace {

namespace device = ferrule::ferrobase::store::device;
namespace signal_store = ferrule::ferrobase::libsignal::store;
namespace iq_prekeys = ferrule::ferrobase::iq::prekeys;
using ferrule::ferrobase::libsignal::core::Bytes;
using ferrule::ferrobase::store_backend::PreKeyEntry;

using detail::prekeys_log;

/// What the generation job hands back: the records to store and the
/// entries of the batch.
struct GeneratedKeys {
  std::vector<PreKeyEntry> records;
  std::vector<iq_prekeys::PreKeyEntry> entries;
};

GeneratedKeys generate_keys(std::uint32_t first_fresh, std::uint32_t fresh) {
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  GeneratedKeys out;
  out.records.reserve(fresh);
  out.entries.reserve(fresh);
  for (std::uint32_t i = 0; i < fresh; ++i) {
    const auto pair = signal_store::KeyPair::generate(random);
    const std::uint32_t id = first_fresh + i;
    Bytes record;
    record.reserve(74);
    signal_store::PreKeyRecord::encode(id, pair, record);
    out.records.push_back(PreKeyEntry{.id = id, .record = std::move(record)});
    out.entries.push_back(iq_prekeys::PreKeyEntry{.id = id, .public_key = pair.public_key});
  }
  return out;
}

/// Overwrites the private keys held in stored-record buffers.
void wipe_records(std::vector<PreKeyEntry>& records) {
  for (auto& entry : records) ferrule::ferrobase::libsignal::core::wipe(entry.record);
}

Task<VoidResult> write_watermarks(const std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager>& pm,
                                  std::uint32_t next, std::uint32_t first, const char* flush_context) {
  auto change = pm->modify_device(device::SetPreKeyWatermarks{.next_pre_key_id = next, .first_unupload_pre_key_id = first});
  co_await std::move(change);
  if (flush_context == nullptr) co_return VoidResult{};
  auto flush = pm->flush();
  auto flushed = co_await std::move(flush);
  if (!flushed) co_return std::unexpected(GeneralError::context(flush_context, std::move(flushed.error())));
  co_return VoidResult{};
}

}  // namespace

std::chrono::seconds retry_pause(std::size_t failures) noexcept {
  std::uint64_t current = 1;
  std::uint64_t next = 2;
  for (std::size_t i = 1; i < failures; ++i) {
    const std::uint64_t sum = current > std::numeric_limits<std::uint64_t>::max() - next
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : current + next;
    current = next;
    next = std::min(sum, kRetryPauseCap);
  }
  return std::chrono::seconds(std::min(current, kRetryPauseCap));
}

Task<VoidResult> upload_prekey_batch(std::shared_ptr<ferrule::client::Client> client, std::size_t wanted_count,
                                     bool allow_collapse_retry) {
  const auto& pm = client->persistence();
  if (!pm) co_return std::unexpected(GeneralError::msg("the client has no device record"));
  const std::uint32_t wanted = clamp_wanted(wanted_count);
  if (wanted != wanted_count) {
    prekeys_log()->warn("wanted_pre_key_count {} out of range, clamped to {}", wanted_count, wanted);
  }
  const auto snapshot = pm->device_snapshot();
  const auto backend = pm->backend();
  auto query_max = backend->query_prekeys();
  auto max_found = co_await std::move(query_max);
  if (!max_found) co_return std::unexpected(GeneralError::from(std::move(max_found.error())));
  const std::uint32_t next = snapshot->next_pre_key_id;
  const std::uint32_t first = snapshot->first_unupload_pre_key_id;
  if (first == 0) {
    prekeys_log()->info("Initialising prekey upload window (legacy counter = {}, MAX(key_id) = {})", next, *max_found);
  }
  const BatchPlan plan = plan_batch(next, first, *max_found, wanted);

  GeneratedKeys generated;
  if (plan.fresh > 0) {
    const std::uint32_t first_fresh = plan.first_fresh;
    const std::uint32_t fresh = plan.fresh;
    auto job = [first_fresh, fresh] { return generate_keys(first_fresh, fresh); };
    auto generation = ferrule::ferrobase::runtime::blocking(client->runtime(), std::move(job));
    auto made = co_await std::move(generation);
    if (!made) {
      co_return std::unexpected(
          GeneralError::msg("blocking task failed to complete (closure panic or runtime shutdown)"));
    }
    generated = std::move(*made);
    auto store = backend->store_prekeys_batch(generated.records, false);
    auto stored = co_await std::move(store);
    wipe_records(generated.records);
    if (!stored) co_return std::unexpected(GeneralError::from(std::move(stored.error())));
  }
  auto grow = write_watermarks(pm, plan.end, plan.start, "failed to flush prekey watermarks");
  ORVO_CO_TRY_VOID(co_await std::move(grow));

  std::vector<PreKeyEntry> loaded;
  if (plan.reuse > 0) {
    std::vector<std::uint32_t> ids(plan.reuse);
    for (std::uint32_t i = 0; i < plan.reuse; ++i) ids[i] = plan.start + i;
    auto load = backend->get_prekeys_batch(std::move(ids));
    auto read = co_await std::move(load);
    if (!read) co_return std::unexpected(GeneralError::from(std::move(read.error())));
    loaded = std::move(*read);
    std::ranges::sort(loaded, {}, &PreKeyEntry::id);
  }

  if (plan.fresh == 0 && loaded.empty()) {
    auto collapse = write_watermarks(pm, plan.end, plan.end, nullptr);
    ORVO_CO_TRY_VOID(co_await std::move(collapse));
    if (!allow_collapse_retry) co_return std::unexpected(GeneralError::msg("no prekey available to upload"));
    prekeys_log()->warn("prekey window [{}, {}) fully missing; collapsed, regenerating", plan.start, plan.end);
    auto again = upload_prekey_batch(std::move(client), wanted_count, false);
    co_return co_await std::move(again);
  }

  iq_prekeys::PreKeyUploadPayload payload;
  payload.registration_id = snapshot->registration_id;
  payload.identity_key = snapshot->identity_key.public_key;
  payload.signed_pre_key_id = snapshot->signed_pre_key_id;
  payload.signed_pre_key_public = snapshot->signed_pre_key.public_key;
  payload.signed_pre_key_signature.assign(snapshot->signed_pre_key_signature.begin(),
                                          snapshot->signed_pre_key_signature.end());
  payload.pre_keys.reserve(loaded.size() + generated.entries.size());
  for (auto& entry : loaded) {
    auto decoded = signal_store::PreKeyRecord::decode(entry.record);
    ferrule::ferrobase::libsignal::core::wipe(entry.record);
    std::string reason;
    if (!decoded) {
      reason = decoded.error().message();
    } else if (!decoded->public_key) {
      reason = "record missing public key";
    } else if (decoded->public_key->size() != 32) {
      reason = "invalid key length: " + std::to_string(decoded->public_key->size());
    } else {
      iq_prekeys::PreKeyEntry upload{.id = entry.id};
      std::copy(decoded->public_key->begin(), decoded->public_key->end(), upload.public_key.begin());
      payload.pre_keys.push_back(upload);
      continue;
    }
    prekeys_log()->warn("skipping undecodable prekey record {}: {}", entry.id, reason);
  }
  const std::uint32_t reused = static_cast<std::uint32_t>(payload.pre_keys.size());
  payload.pre_keys.insert(payload.pre_keys.end(), generated.entries.begin(), generated.entries.end());
  if (payload.pre_keys.empty()) co_return std::unexpected(GeneralError::msg("no decodable prekey available to upload"));

  std::vector<std::uint32_t> batch_ids;
  batch_ids.reserve(payload.pre_keys.size());
  for (const auto& entry : payload.pre_keys) batch_ids.push_back(entry.id);
  const std::uint32_t last = batch_ids.back();
  // From here on the batch is outside the window, whatever the upload does:
  // a key is never offered to the server twice.
  auto abandon = write_watermarks(pm, plan.end, std::max(plan.start, saturating_next(last)),
                                  "failed to flush abandon watermark");
  ORVO_CO_TRY_VOID(co_await std::move(abandon));

  auto request_id = client->generate_request_id();
  ferrule::ferrobase::binary::Bytes frame;
  frame.reserve(256 + 40 * payload.pre_keys.size());
  auto encoded = iq_prekeys::encode_upload_iq(payload, request_id, frame);
  if (!encoded) {
    co_return std::unexpected(GeneralError::from(ferrule::request::IqError::encode_error(
        GeneralError::msg(encoded.error().message()))));
  }
  ferrule::client::PreparedStanza prepared{ferrule::ferrobase::binary::SharedBytes(std::move(frame))};
  auto send = client->send_iq(std::move(request_id), std::move(prepared));
  auto answer = co_await std::move(send);
  if (!answer) co_return std::unexpected(GeneralError::from(std::move(answer.error())));

  auto mark = backend->mark_prekeys_uploaded(batch_ids);
  auto marked = co_await std::move(mark);
  if (!marked) prekeys_log()->warn("Failed to mark prekeys as uploaded: {}", marked.error().message());
  auto stocked = pm->modify_device(device::SetServerHasPrekeys{.has_prekeys = true});
  co_await std::move(stocked);
  prekeys_log()->debug("Successfully uploaded {} pre-keys ({} reused from the window) starting from {}.",
               payload.pre_keys.size(), reused, plan.start);
  co_return VoidResult{};
}

Task<VoidResult> upload_pre_keys(std::shared_ptr<ferrule::client::Client> client, const PrekeySettings& settings) {
  const std::size_t wanted = settings.wanted_pre_key_count;
  auto batch = upload_prekey_batch(std::move(client), wanted, true);
  co_return co_await std::move(batch);
}

Task<VoidResult> upload_with_retry(std::shared_ptr<ferrule::client::Client> client, PrekeySettings settings) {
  std::optional<GeneralError> last_error;
  for (std::size_t attempt = 1; attempt <= kMaxUploadAttempts; ++attempt) {
    VoidResult outcome;
    {
      auto locking = lock_prekeys(client->runtime(), settings.lock, kUploadLockWait);
      auto hold = co_await std::move(locking);
      if (!hold) {
        outcome = std::unexpected(lock_timeout_error());
      } else {
        auto attempt_task = upload_pre_keys(client, settings);
        outcome = co_await std::move(attempt_task);
      }
    }  // the lock is never held during the pause below
    if (outcome) {
      prekeys_log()->info("Pre-key upload succeeded");
      co_return VoidResult{};
    }
    if (attempt == kMaxUploadAttempts) {
      last_error = std::move(outcome.error());
      break;
    }
    const auto pause = retry_pause(attempt);
    prekeys_log()->warn("Pre-key upload failed, retrying in {}s: {}", pause.count(), outcome.error().chain_text());
    auto sleep = client->runtime()->sleep(pause);
    const auto slept = co_await std::move(sleep);
    static_cast<void>(slept);
    if (!client->is_connected()) {
      co_return std::unexpected(GeneralError::msg("Connection lost during pre-key upload retry"));
    }
  }
  co_return std::unexpected(GeneralError::context(
      "Pre-key upload gave up after " + std::to_string(kMaxUploadAttempts) + " attempts", std::move(*last_error)));
}

}  // namespace ferrule::prekeys
