// persistence_manager.h - the owner of the account's device record while the
// client runs: changes go through modify_device, readers take a snapshot,
// and flush writes a changed record to the protocol store.
//
//   auto manager = co_await PersistenceManager::open(backend, clock);
//   co_await (*manager)->modify_device(SetPushName{"Alice"});
//   const auto device = (*manager)->device_snapshot();   // never waits
//   ORVO_CO_TRY_VOID(co_await (*manager)->flush());
//
// A flush whose caller stops waiting (a cancelled task, a lost race) leaves
// its save running in the manager's pending-save slot; the next flush
// finishes that save before anything else, so a started write is never lost
// and never overtaken by a newer one.
#ifndef FERRULE_SRC_STORE_PERSISTENCE_MANAGER_PERSISTENCE_MANAGER_H
#define FERRULE_SRC_STORE_PERSISTENCE_MANAGER_PERSISTENCE_MANAGER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::ferrobase::runtime {
class Event;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::ferrobase::support {
class Clock;
}  // namespace ferrule::ferrobase::support

namespace ferrule::store::persistence_manager {

using ferrule::ferrobase::store::device::Device;
using ferrule::ferrobase::store::device::DeviceCommand;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::StoreBackend;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::support::Task;

namespace detail {
struct PendingSave;
}  // namespace detail

class PersistenceManager {
 public:
  /// Loads the store's device row, creating the row first when the store
  /// has none; a row without data gives a new record made in memory, which
  /// is written on its first change. The record starts clean. Fails with
  /// the store's error. `clock` stamps the changes that carry a time.
  [[nodiscard]] static Task<StoreResult<std::shared_ptr<PersistenceManager>>> open(
      std::shared_ptr<StoreBackend> backend, std::shared_ptr<const ferrule::ferrobase::support::Clock> clock);

  /// A manager around `device`, clean (already stored) unless `dirty`.
  PersistenceManager(std::shared_ptr<StoreBackend> backend, Device device,
                     std::shared_ptr<const ferrule::ferrobase::support::Clock> clock, bool dirty = false);
  ~PersistenceManager();
  PersistenceManager(const PersistenceManager&) = delete;
  PersistenceManager& operator=(const PersistenceManager&) = delete;

  /// Applies `command` under the record's write lock, marks the record
  /// changed, publishes the new snapshot and wakes the change listeners.
  /// Writes nothing to the store: the next flush does. Cannot fail.
  [[nodiscard]] Task<void> modify_device(DeviceCommand command);

  /// Applies `commands` in order to a copy of the record and saves that
  /// copy (with every earlier unsaved change) before anything else sees it:
  /// only once the store has it does the copy become the live record, with
  /// its snapshot and change notice, and the record is then clean. On
  /// failure the live record, its snapshot and its changed mark stay as
  /// they were and the store's error is returned. For changes that must not
  /// be confirmed to anyone before they are durable (a new pairing). Runs
  /// like a flush (after a save an earlier flush left pending) and holds the
  /// record's write lock through the save, so changes made meanwhile wait
  /// and come after it.
  [[nodiscard]] Task<StoreResult<void>> commit_device(std::vector<DeviceCommand> commands);

  /// The record as it was after the last change. Takes a short lock for
  /// the handle copy only; never waits for a change in progress. A handle
  /// taken before a change keeps showing the old record.
  [[nodiscard]] std::shared_ptr<const Device> device_snapshot() const;

  /// Writes the record to the store when it has changed since the last
  /// successful save; first finishes a save that an earlier flush left
  /// pending. Flushes run one at a time. On failure the record stays marked
  /// changed (the next flush retries) and the store's error is returned.
  /// A caller that stops waiting gets an Io error (operation cancelled)
  /// while the save itself goes on in the pending slot.
  [[nodiscard]] Task<StoreResult<void>> flush();

  /// The save step of a flush: hands `device` to the backend's device-row
  /// upsert (called once) and completes with the backend's answer
  /// unchanged, after letting go of the backend's operation and of both
  /// handles. Dropping the step while it waits releases them too.
  [[nodiscard]] static Task<StoreResult<void>> save_step(std::shared_ptr<StoreBackend> backend,
                                                         std::shared_ptr<const Device> device);

  /// Whether the record has changes not yet saved.
  [[nodiscard]] bool is_dirty() const noexcept { return dirty_.load(); }

  /// An event fired by the next change (modify_device) after this call.
  /// Take it before flushing, wait on it after, and no change is missed.
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::Event> listen_for_change(
      const asio::any_io_executor& executor);

  /// The store's sender-key devices of `group_jid`, unchanged.
  [[nodiscard]] Task<StoreResult<std::vector<SenderKeyDeviceStatus>>> get_sender_key_devices(std::string group_jid);
  /// The store's set_sender_key_status of `group_jid`, unchanged.
  [[nodiscard]] Task<StoreResult<void>> set_sender_key_status(std::string group_jid,
                                                              std::vector<SenderKeyDeviceStatus> devices);

  /// Whether the background saver gave up after repeated failures. Never
  /// cleared; explicit flushes still work.
  [[nodiscard]] bool is_saver_halted() const noexcept { return saver_halted_.load(); }
  /// Records that the background saver gave up.
  void mark_saver_halted() noexcept { saver_halted_.store(true); }

  /// The protocol store this manager saves to.
  [[nodiscard]] const std::shared_ptr<StoreBackend>& backend() const noexcept { return backend_; }
  /// The clock that stamps the record's changes (may be null).
  [[nodiscard]] const std::shared_ptr<const ferrule::ferrobase::support::Clock>& clock() const noexcept {
    return clock_;
  }

 private:
  /// Waits for the save in the slot, empties the slot and gives its result;
  /// a failed save marks the record changed again. Holds the save lock.
  [[nodiscard]] Task<StoreResult<void>> finish_pending_save();
  /// Makes the current record the snapshot readers see (the caller holds
  /// the device write lock).
  void publish_snapshot();
  /// Wakes every task waiting for the next change of the record.
  void wake_change_listeners();

  std::shared_ptr<StoreBackend> backend_;
  std::shared_ptr<const ferrule::ferrobase::support::Clock> clock_;
  /// The live record; only the write side of `device_lock_` changes it.
  Device device_;
  ferrule::ferrobase::support::AsyncRwLock device_lock_;
  std::atomic<bool> dirty_;
  std::atomic<bool> saver_halted_ = false;
  mutable std::shared_mutex snapshot_mutex_;
  std::shared_ptr<const Device> snapshot_;
  /// Serialises flushes and guards `pending_save_`.
  ferrule::ferrobase::support::AsyncMutex save_lock_;
  std::shared_ptr<detail::PendingSave> pending_save_;
  std::mutex change_mutex_;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> next_change_;
};

}  // namespace ferrule::store::persistence_manager

#endif  // FERRULE_SRC_STORE_PERSISTENCE_MANAGER_PERSISTENCE_MANAGER_H
