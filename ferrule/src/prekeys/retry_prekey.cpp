// retry_prekey.cpp - choosing and consuming the retry receipt's pre-key.
#include "ferrule/src/prekeys/retry_prekey.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/prekeys/prekeys_log.h"
#include "ferrule/src/prekeys/prekey_window.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::prekeys {

namespace {

namespace device = ferrule::ferrobase::store::device;
namespace signal_store = ferrule::ferrobase::libsignal::store;
using ferrule::ferrobase::store_backend::PreKeyEntry;
using ferrule::store::persistence_manager::PersistenceManager;
using Outcome = std::expected<RetryPrekey, GeneralError>;

using detail::prekeys_log;

Task<std::expected<void, GeneralError>> set_watermarks(const std::shared_ptr<PersistenceManager>& pm, std::uint32_t next,
                                                       std::uint32_t first, const char* flush_context) {
  auto change = pm->modify_device(device::SetPreKeyWatermarks{.next_pre_key_id = next, .first_unupload_pre_key_id = first});
  co_await std::move(change);
  if (flush_context == nullptr) co_return std::expected<void, GeneralError>{};
  auto flush = pm->flush();
  auto flushed = co_await std::move(flush);
  if (!flushed) co_return std::unexpected(GeneralError::context(flush_context, std::move(flushed.error())));
  co_return std::expected<void, GeneralError>{};
}

/// Steps 2 to 6: the chosen key, with the window start already moved to
/// it (or past a new key's place).
Task<Outcome> choose(std::shared_ptr<PersistenceManager> pm) {
  const auto snapshot = pm->device_snapshot();
  const auto backend = pm->backend();
  auto query_max = backend->query_prekeys();
  auto max_found = co_await std::move(query_max);
  if (!max_found) co_return std::unexpected(GeneralError::from(std::move(max_found.error())));
  const std::uint32_t next = snapshot->next_pre_key_id;
  SinglePlan plan = plan_single(next, snapshot->first_unupload_pre_key_id, *max_found);

  if (plan.reuse_one) {
    std::vector<std::uint32_t> ids;
    ids.reserve(next - plan.start);
    for (std::uint32_t id = plan.start; id < next; ++id) ids.push_back(id);
    auto load = backend->get_prekeys_batch(std::move(ids));
    auto read = co_await std::move(load);
    if (!read) co_return std::unexpected(GeneralError::from(std::move(read.error())));
    auto records = std::move(*read);
    std::ranges::sort(records, {}, &PreKeyEntry::id);
    if (!records.empty()) {
      auto& head = records.front();
      if (head.id != plan.start) {
        prekeys_log()->warn("prekey window head {} missing from store; advancing to {}", plan.start, head.id);
        auto advance = set_watermarks(pm, next, head.id, nullptr);
        static_cast<void>(co_await std::move(advance));
      }
      // No skipping here: a head record that cannot be read fails the
      // selection rather than handing out some other key.
      auto decoded = signal_store::PreKeyRecord::decode(head.record);
      for (auto& entry : records) ferrule::ferrobase::libsignal::core::wipe(entry.record);
      if (!decoded) co_return std::unexpected(GeneralError::msg(decoded.error().message()));
      auto pair = decoded->key_pair();
      if (!pair) co_return std::unexpected(GeneralError::msg(pair.error().message()));
      co_return RetryPrekey{.id = head.id, .pair = std::move(*pair)};
    }
    prekeys_log()->warn("prekey window [{}, {}) fully consumed; generating fresh", plan.start, next);
    plan.fresh_one = false;
  }

  const std::uint32_t id = plan.fresh_one ? plan.first_fresh : refill_id(next, plan.start);
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  auto pair = signal_store::KeyPair::generate(random);
  ferrule::ferrobase::libsignal::core::Bytes record;
  record.reserve(74);
  signal_store::PreKeyRecord::encode(id, pair, record);
  auto store = backend->store_prekey(id, record, false);
  auto stored = co_await std::move(store);
  ferrule::ferrobase::libsignal::core::wipe(record);
  if (!stored) co_return std::unexpected(GeneralError::from(std::move(stored.error())));
  const std::uint32_t first = plan.fresh_one ? plan.start : id;
  auto write = set_watermarks(pm, saturating_next(id), first, "failed to flush prekey watermarks");
  auto written = co_await std::move(write);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return RetryPrekey{.id = id, .pair = std::move(pair)};
}

}  // namespace

Task<Outcome> take_retry_prekey(std::shared_ptr<ferrule::client::Client> client, PrekeySettings settings) {
  const auto pm = client->persistence();
  if (!pm) co_return std::unexpected(GeneralError::msg("the client has no device record"));
  auto locking = lock_prekeys(client->runtime(), settings.lock, kRetryLockWait);
  auto hold = co_await std::move(locking);
  if (!hold) co_return std::unexpected(lock_timeout_error());
  auto choosing = choose(pm);
  auto chosen = co_await std::move(choosing);
  if (!chosen) co_return chosen;
  // Consume it, unless something else moved the window meanwhile.
  const auto now = pm->device_snapshot();
  if (now->first_unupload_pre_key_id == chosen->id) {
    const auto moved = after_consuming(chosen->id, now->next_pre_key_id);
    auto write = set_watermarks(pm, moved.next, moved.first, "failed to flush prekey watermark after mark");
    auto written = co_await std::move(write);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  co_return chosen;
}

}  // namespace ferrule::prekeys
