// phash_repairs.h - at most one participant-hash repair of a sent group
// message per (chat, connection generation, message id), each abortable.
//
//   auto cell = repairs->replace(key);               // aborts the older repair
//   runtime->spawn(run_phash_repair(repairs, key, cell, body), "phash repair");
//   ...
//   bool started = repairs->raise_or_insert(key);    // a group-repair watch
//
// The map lives behind its own mutex, held only for one look-up, abort and
// insertion; raising a cell wakes the task it governs after the lock is let
// go. Thread-safe.
#ifndef FERRULE_SRC_CLIENT_REGISTRIES_PHASH_REPAIRS_H
#define FERRULE_SRC_CLIENT_REGISTRIES_PHASH_REPAIRS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client::registries {

using ferrule::ferrobase::binary::Jid;

/// What a repair is kept under: equal when all three are.
struct RepairKey {
  Jid chat;
  std::uint64_t generation = 0;
  std::string message_id;

  friend bool operator==(const RepairKey& a, const RepairKey& b) {
    return a.generation == b.generation && a.message_id == b.message_id && a.chat == b.chat;
  }
};

struct RepairKeyHash {
  [[nodiscard]] std::size_t operator()(const RepairKey& key) const noexcept;
};

/// The abort handle of one repair: raised once, for good; raising wakes the
/// task waiting on it (a wait started after the raise ends at once, so a
/// raise racing the task's registration is never lost).
class AbortCell {
 public:
  explicit AbortCell(const asio::any_io_executor& executor) : token_(executor) {}
  void raise() noexcept { token_.cancel(); }
  [[nodiscard]] bool raised() const noexcept { return token_.is_cancelled(); }
  /// Completes once raised.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> wait_raised();

 private:
  ferrule::ferrobase::runtime::CancelToken token_;
};

using AbortCellPtr = std::shared_ptr<AbortCell>;

class PhashRepairs {
 public:
  explicit PhashRepairs(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  /// A fresh cell for `key`: an unraised entry is raised (its repair stops)
  /// and replaced by the fresh cell; a raised entry stays and the fresh
  /// cell is returned raised (its repair ends at its first look).
  [[nodiscard]] AbortCellPtr replace(const RepairKey& key);
  /// The group-repair watch's registration: inserts an unraised cell when
  /// `key` has none; then, when the entry's cell is already raised, none
  /// (nothing is to start); otherwise raises it (aborting a repair that
  /// holds it) and returns it.
  [[nodiscard]] AbortCellPtr raise_or_insert(const RepairKey& key);
  /// A finished repair's clean-up: removes the entry under `key` only when it
  /// still holds `cell` and the cell is not raised. An emptied map starts
  /// over with a fresh table.
  void finish(const RepairKey& key, const AbortCellPtr& cell);
  /// Empties the map (connection teardown); the removed cells are raised.
  void clear();

  [[nodiscard]] std::size_t size() const;
  /// The cell stored under `key`, or null.
  [[nodiscard]] AbortCellPtr find(const RepairKey& key) const;

 private:
  asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::unordered_map<RepairKey, AbortCellPtr, RepairKeyHash> entries_;
};

/// Runs `body` until it ends or `cell` is raised, whichever comes first (a
/// raised cell stops the body at its next suspension, without a log line);
/// then, whatever the reason, clears the entry (PhashRepairs::finish). A
/// cell raised before the start means the body never runs. `cell` may be
/// null (a repair of an ack without an id): then the body runs to its end
/// and nothing is cleared.
[[nodiscard]] ferrule::ferrobase::support::Task<void> run_phash_repair(
    std::shared_ptr<PhashRepairs> repairs, RepairKey key, AbortCellPtr cell,
    ferrule::ferrobase::support::Task<void> body);

}  // namespace ferrule::client::registries

#endif  // FERRULE_SRC_CLIENT_REGISTRIES_PHASH_REPAIRS_H
