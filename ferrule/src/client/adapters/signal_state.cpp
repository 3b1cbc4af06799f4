// signal_state.cpp - flushing the Signal cache, persisting the Signal state
// and choosing between an immediate write and the coalesced flush.
#include "ferrule/src/client/adapters/signal_state.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::client::adapters {

namespace {

using ferrule::ferrobase::store::SignalCacheError;
using ferrule::ferrobase::support::Task;

GeneralError flush_failed(SignalCacheError error) {
  return GeneralError::context(kFlushFailedText, std::move(error));
}
GeneralError as_general(InboundCommitError error) {
  return GeneralError::from(std::move(error));
}

bool must_persist_now(const SignalCache& cache) {
  return cache.sessions_need_prompt_write() || cache.sender_keys_need_prompt_write();
}

}  // namespace

Task<std::expected<void, GeneralError>> flush_signal_cache(std::shared_ptr<SignalStateHost> host) {
  auto store = host->signal_store();
  auto cache = host->signal_cache();
  auto flushing = cache->flush(*store);
  ORVO_CO_TRY_VOID_MAP(co_await std::move(flushing), flush_failed);
  co_return std::expected<void, GeneralError>{};
}

Task<std::expected<void, InboundCommitError>> persist_signal_state(std::shared_ptr<SignalStateHost> host) {
  if (!host->drain_active()) {
    auto flushing = flush_signal_cache(host);
    ORVO_CO_TRY_VOID_MAP(co_await std::move(flushing), InboundCommitError::storage);
    co_return std::expected<void, InboundCommitError>{};
  }
  // The drain batch carries the Signal state; a client on its way out must
  // not commit half of it, and the cache is left as it is so the server's
  // redelivery finds the state that decrypts it.
  auto alive = host->flush_self().lock();
  if (host->dropping() || !alive) co_return std::unexpected(InboundCommitError::drain_shutting_down());
  const bool durable = co_await host->finish_drain();
  if (!durable) co_return std::unexpected(InboundCommitError::drain_commit_failed());
  co_return std::expected<void, InboundCommitError>{};
}

Task<std::expected<void, GeneralError>> persist_or_schedule_flush(std::shared_ptr<SignalStateHost> host) {
  auto cache = host->signal_cache();
  if (!must_persist_now(*cache) && cache->put_backs_waiting()) {
    // Changes made without the lock are applied when its holder lets go:
    // wait for that, then decide on what the cache now holds.
    (void)co_await cache->lock();
  }
  if (must_persist_now(*cache)) {
    auto persisting = persist_signal_state(host);
    ORVO_CO_TRY_VOID_MAP(co_await std::move(persisting), as_general);
    co_return std::expected<void, GeneralError>{};
  }
  ferrule::signal_flush::schedule(*host, host->connection_generation());
  co_return std::expected<void, GeneralError>{};
}

Task<void> persist_signal_state_logged(std::shared_ptr<SignalStateHost> host, std::string label,
                                       std::optional<std::string> detail) {
  const auto persisted = co_await persist_signal_state(std::move(host));
  if (persisted) co_return;
  const auto logger = ferrule::ferrobase::support::logger_for("ferrule::client::adapters");
  const auto text = persisted.error().message();
  if (detail) {
    logger->error("Failed to flush signal cache ({} {}): {}", label, *detail, text);
  } else {
    logger->error("Failed to flush signal cache ({}): {}", label, text);
  }
}

}  // namespace ferrule::client::adapters
