// answer_hooks.h - what the answering side of the client (response
// delivery, participant-hash repairs, connection teardown) calls on parts
// of the client that live elsewhere: the send pipeline's repairs, the LID
// refresh, the call code's identity reader and the receive pipeline's
// inbound drain. Each hook is optional; an absent one is skipped.
//
//   client->set_answer_hooks({.phash_repair = send::phash_mismatch_fallback});
//   client->set_teardown_steps({.drain = commit_batch, .early_resets = ...});
//
// Set them before the client runs.
#ifndef FERRULE_SRC_CLIENT_ANSWER_HOOKS_H
#define FERRULE_SRC_CLIENT_ANSWER_HOOKS_H

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/client/ack_builder.h"
#include "ferrule/src/client/registries/call_identity_tracker.h"
#include "ferrule/src/client/registries/call_table.h"
#include "ferrule/src/client/registries/phash_repairs.h"
#include "ferrule/src/client/response_waiters.h"

namespace ferrule::client::transport_ack {
class AckSender;
}  // namespace ferrule::client::transport_ack

namespace ferrule::client {

class Client;

/// What the resend after a participant-hash mismatch is given.
struct PhashRepairRequest {
  PhashCheckData data;
  /// The participant hash the server reported.
  std::string server_phash;
  /// The <ack>'s id, when it had one (then the repair is abortable).
  std::optional<std::string> ack_id;
  /// When the mismatch was seen (the client's clock).
  ferrule::ferrobase::support::Clock::TimePoint seen_at{};
  /// The stop signal of the connection the <ack> came on.
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop_signal;
};

/// What the send pipeline's group-repair watch is given.
struct GroupRepairWatch {
  std::shared_ptr<registries::PhashRepairs> repairs;
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> stop_signal;
  registries::RepairKey key;
  registries::AbortCellPtr cell;
};

struct AnswerHooks {
  /// The send pipeline's resend of a group message whose <ack> reported
  /// another participant hash. Raising its abort cell cancels the task: the
  /// wait it is in reports cancellation and the body must end there.
  std::function<ferrule::ferrobase::support::Task<void>(std::shared_ptr<Client>, PhashRepairRequest)> phash_repair;
  /// The send pipeline's group-repair watch.
  std::function<ferrule::ferrobase::support::Task<void>(std::shared_ptr<Client>, GroupRepairWatch)>
      group_repair_watch;
  /// Refreshes one user's LID (an <ack> asked for it).
  std::function<ferrule::ferrobase::support::Task<void>(std::shared_ptr<Client>, ferrule::ferrobase::binary::Jid)>
      refresh_lid;
  /// The call code's reader of the group-call identity an answer carries:
  /// the identity, none, or why it could not be read.
  std::function<std::expected<std::optional<std::string>, std::string>(const Node&)> call_identity_of;
};

/// How settling the inbound drain's pending entries ended.
enum class DrainCommit : std::uint8_t {
  /// Nothing was pending.
  Empty,
  /// The pending entries are durably committed with their Signal state.
  Committed,
  /// They are not: the server redelivers them.
  NotCommitted,
};

/// The receive pipeline's batch of decrypted inbound messages that are
/// committed together with the Signal state they advanced, as the teardown
/// sees it.
class InboundDrain {
 public:
  virtual ~InboundDrain() = default;
  /// Raises the batch's epoch, clears its pending state and commits the
  /// entries that were pending (Empty when none were).
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<DrainCommit> commit_pending() = 0;
  /// Whether entries arrived after commit_pending took the batch out.
  [[nodiscard]] virtual bool has_pending() const = 0;
  /// Sends the delivery receipts buffered during offline delivery.
  virtual void flush_buffered_offline_receipts() = 0;
  /// Drops them unsent.
  virtual void drop_buffered_offline_receipts() = 0;
  /// Drops the entries never committed; true when there were any.
  virtual bool drop_uncommitted() = 0;

  /// What a finish_drain call names: the drain epoch it was scheduled for
  /// and the connection generation it belongs to (either absent: not
  /// checked), and whether it ends the offline delivery.
  struct FinishRequest {
    std::optional<std::uint64_t> drain_token;
    std::optional<std::uint64_t> generation;
    bool end_of_drain = false;
  };
  /// Commits what the drain holds with the Signal state it advanced: true
  /// when durable (or stale, or nothing was pending and the Signal state is
  /// written). This base commits the pending entries, writes the Signal
  /// state and then sends the buffered receipts. Never takes the client's
  /// drain-transition lock, so the offline-sync end may await it before it
  /// takes that lock.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<bool> finish_drain(std::shared_ptr<Client> client,
                                                                             FinishRequest request);
  /// The forced drain exit: drops the pending entries unacknowledged and
  /// leaves drain mode. This base drops them (drop_uncommitted).
  virtual void drop_pending() { static_cast<void>(drop_uncommitted()); }
  /// The commit before a disconnect the client makes itself: finish_drain
  /// (no token, no generation) within `limit`; false when not durable or
  /// not done in time (the entries are then left for redelivery).
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<bool> commit_on_teardown(
      std::shared_ptr<Client> client, ferrule::ferrobase::support::Clock::Duration limit);
};

/// The per-connection state of other parts that the teardown resets.
struct TeardownSteps {
  /// The inbound drain; none: nothing to settle.
  std::shared_ptr<InboundDrain> drain;
  /// Right after the generation is raised: the send and receive paths'
  /// per-connection maps, pending one-shot responders, call state and
  /// waiters, the announced presence, the in-memory caches and the retry
  /// receipts in progress.
  std::function<ferrule::ferrobase::support::Task<void>()> early_resets;
  /// An offline delivery still running on the retired connection
  /// (its generation) was interrupted.
  std::function<void(std::uint64_t)> note_offline_interrupted;
  /// At the end: the sender-key tracking epoch, the app-state sync
  /// bookkeeping, the per-connection random state and the media connection.
  std::function<ferrule::ferrobase::support::Task<void>()> late_resets;
  /// Flushes the Signal cache to the store (the cache keeps its unflushed
  /// state on failure, with the error's text). None: the teardown treats
  /// the flush as failed and keeps the cache untouched.
  std::function<ferrule::ferrobase::support::Task<std::expected<void, std::string>>()> flush_signal_cache;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_ANSWER_HOOKS_H
