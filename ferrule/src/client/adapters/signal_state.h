// signal_state.h - how the client's code paths make the Signal state
// durable.
//
// The Signal engine works on the client's in-memory Signal cache; what it
// changes reaches the store only when the cache is flushed. While the
// client drains the server's offline delivery, the flush is part of the
// drain batch's durable commit, so decrypted messages and the state that
// decrypted them are stored together.
//
//   ORVO_CO_TRY_VOID(co_await adapters::persist_or_schedule_flush(client));
//   co_await adapters::persist_signal_state_logged(client, "delete_sessions_for_devices");
//
// None of these operations retries: retrying a background flush is the
// coalesced flush task's business (signal_flush.h).
#ifndef FERRULE_SRC_CLIENT_ADAPTERS_SIGNAL_STATE_H
#define FERRULE_SRC_CLIENT_ADAPTERS_SIGNAL_STATE_H

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/message/inbound_commit_error.h"
#include "ferrule/src/signal_flush/signal_flush.h"

namespace ferrule::client::adapters {

using ferrule::ferrobase::store::SignalCache;
using ferrule::ferrobase::store_backend::SignalKeyStore;
using ferrule::ferrobase::support::GeneralError;
using ferrule::message::InboundCommitError;

/// What these operations read of the client (the client implements it).
class SignalStateHost : public ferrule::signal_flush::FlushHost {
 public:
  /// The client's Signal cache.
  [[nodiscard]] virtual std::shared_ptr<SignalCache> signal_cache() const = 0;
  /// The store of the current device record: the record's snapshot is read
  /// (its lock released at once) and its store handle cloned.
  [[nodiscard]] virtual std::shared_ptr<SignalKeyStore> signal_store() const = 0;
  /// Set while the client processes the offline delivery in drain mode.
  [[nodiscard]] virtual bool drain_active() const noexcept = 0;
  /// True once the client is being dropped.
  [[nodiscard]] virtual bool dropping() const noexcept = 0;
  /// Commits the inbound drain batch with the Signal state it changed:
  /// true when the commit is durable.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<bool> finish_drain() = 0;
};

/// The message of a failed flush; its cause is the cache's flush error.
inline constexpr const char* kFlushFailedText = "Failed to flush signal cache";

/// Writes the Signal cache to the store of the current device record.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, GeneralError>> flush_signal_cache(
    std::shared_ptr<SignalStateHost> host);

/// While the drain is active: commits the drain batch (DrainCommitFailed
/// when it was not durable; DrainShuttingDown, without touching the cache,
/// when the client is being dropped). Otherwise flushes the cache (Storage
/// on failure). This is also the coalesced flush's pass.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, InboundCommitError>> persist_signal_state(
    std::shared_ptr<SignalStateHost> host);

/// Persists at once when the cache asks for it (a prompt-write mark is
/// set); otherwise asks for the coalesced flush of the current connection
/// generation and succeeds. Put-backs still waiting for the cache lock are
/// let in first (the lock is taken and released) and the choice made again.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, GeneralError>> persist_or_schedule_flush(
    std::shared_ptr<SignalStateHost> host);

/// persist_signal_state, logging a failure at error level under
/// "ferrule::client::adapters" instead of returning it: "Failed to flush
/// signal cache ({label} {detail}): {error}", or "({label}): {error}"
/// without a detail.
[[nodiscard]] ferrule::ferrobase::support::Task<void> persist_signal_state_logged(
    std::shared_ptr<SignalStateHost> host, std::string label,
    std::optional<std::string> detail = std::nullopt);

}  // namespace ferrule::client::adapters

#endif  // FERRULE_SRC_CLIENT_ADAPTERS_SIGNAL_STATE_H
