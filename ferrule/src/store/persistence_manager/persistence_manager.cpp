// persistence_manager.cpp - the device record's changes, snapshot, flush
// with its pending-save slot, and the store pass-throughs.
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferrobase/support/try.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include <optional>
#include <system_error>
#include <utility>

namespace ferrule::store::persistence_manager {

using ferrule::ferrobase::runtime::Event;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::support::WaitOutcome;

namespace detail {

/// One started save of the device record. It runs in its own task, so it
/// goes on when the flush that started it stops waiting.
struct PendingSave {
  explicit PendingSave(const asio::any_io_executor& executor) : done(executor) {}
  Event done;
  std::mutex mutex;
  std::optional<StoreResult<void>> result;
};

}  // namespace detail

namespace {

const auto& log() {
  static const auto logger = ferrule::ferrobase::support::logger_for("ferrule::store::persistence_manager");
  return logger;
}

/// Saves `device` and reports the outcome through `pending`. The task owns
/// its handles, so neither the flush nor the manager needs to outlive it.
Task<void> run_save(std::shared_ptr<StoreBackend> backend, std::shared_ptr<const Device> device,
                    std::shared_ptr<detail::PendingSave> pending) {
  auto saving = PersistenceManager::save_step(std::move(backend), std::move(device));
  auto result = co_await std::move(saving);
  {
    const std::lock_guard lock(pending->mutex);
    pending->result.emplace(std::move(result));
  }
  pending->done.fire();
}

StoreError stopped_waiting() { return StoreError::io(std::make_error_code(std::errc::operation_canceled)); }

}  // namespace

PersistenceManager::PersistenceManager(std::shared_ptr<StoreBackend> backend, Device device,
                                       std::shared_ptr<const ferrule::ferrobase::support::Clock> clock, bool dirty)
    : backend_(std::move(backend)),
      clock_(std::move(clock)),
      device_(std::move(device)),
      dirty_(dirty),
      snapshot_(std::make_shared<const Device>(device_)) {}

PersistenceManager::~PersistenceManager() = default;

Task<StoreResult<std::shared_ptr<PersistenceManager>>> PersistenceManager::open(
    std::shared_ptr<StoreBackend> backend, std::shared_ptr<const ferrule::ferrobase::support::Clock> clock) {
  log()->debug("PersistenceManager: Ensuring device row exists.");
  ORVO_CO_TRY(exists, co_await backend->device_exists());
  if (!exists) {
    log()->debug("PersistenceManager: No device row found. Creating new device row.");
    ORVO_CO_TRY(id, co_await backend->create_new_device());
    log()->debug("PersistenceManager: Created device row with id={}.", id);
  }
  log()->debug("PersistenceManager: Attempting to load device data via Backend.");
  ORVO_CO_TRY(loaded, co_await backend->load_device_data());
  std::optional<Device> device;
  if (loaded) {
    log()->debug("PersistenceManager: Loaded existing device data. Initializing Device.");
    device.emplace(std::move(*loaded));
  } else {
    log()->debug("PersistenceManager: No data yet; initializing default Device in memory.");
    auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
    device.emplace(Device::create(random, *clock));
  }
  co_return std::make_shared<PersistenceManager>(std::move(backend), std::move(*device), std::move(clock));
}

void PersistenceManager::publish_snapshot() {
  auto fresh = std::make_shared<const Device>(device_);
  std::shared_ptr<const Device> old;  // released after the lock
  const std::unique_lock lock(snapshot_mutex_);
  old = std::exchange(snapshot_, std::move(fresh));
}

void PersistenceManager::wake_change_listeners() {
  std::shared_ptr<Event> listeners;
  {
    const std::lock_guard lock(change_mutex_);
    listeners = std::move(next_change_);
  }
  if (listeners) listeners->fire();
}

Task<void> PersistenceManager::modify_device(DeviceCommand command) {
  {
    auto writing = co_await device_lock_.lock();
    ferrule::ferrobase::store::device::apply_command(device_, std::move(command), *clock_);
    dirty_.store(true);
    publish_snapshot();
  }
  wake_change_listeners();
}

Task<StoreResult<void>> PersistenceManager::commit_device(std::vector<DeviceCommand> commands) {
  auto saving = co_await save_lock_.lock();
  if (pending_save_) {
    // A failed earlier save only leaves the record marked changed; the
    // copy saved below contains its changes too.
    const auto earlier = co_await finish_pending_save();
    if (!earlier && pending_save_) co_return earlier;
  }
  {
    auto writing = co_await device_lock_.lock();
    Device next = device_;
    for (auto& command : commands) {
      ferrule::ferrobase::store::device::apply_command(next, std::move(command), *clock_);
    }
    auto save = backend_->save_device_data(next);
    auto saved = co_await std::move(save);
    if (!saved) {
      log()->warn("PersistenceManager: committing a device change failed; the record is left as it was: {}",
                  saved.error().message());
      co_return saved;
    }
    device_ = std::move(next);
    // Everything the record held is in the store now: nothing a flush
    // could add, and no change can land while the write lock is held.
    dirty_.store(false);
    publish_snapshot();
  }
  wake_change_listeners();
  co_return StoreResult<void>{};
}

std::shared_ptr<const Device> PersistenceManager::device_snapshot() const {
  const std::shared_lock lock(snapshot_mutex_);
  return snapshot_;
}

std::shared_ptr<Event> PersistenceManager::listen_for_change(const asio::any_io_executor& executor) {
  const std::lock_guard lock(change_mutex_);
  if (!next_change_) next_change_ = std::make_shared<Event>(executor);
  return next_change_;
}

Task<StoreResult<void>> PersistenceManager::finish_pending_save() {
  const auto pending = pending_save_;
  const auto outcome = co_await pending->done.wait();
  if (outcome == WaitOutcome::Cancelled) co_return std::unexpected(stopped_waiting());
  pending_save_.reset();
  StoreResult<void> result = [&] {
    const std::lock_guard lock(pending->mutex);
    return std::move(*pending->result);
  }();
  if (!result) dirty_.store(true);
  co_return result;
}

Task<StoreResult<void>> PersistenceManager::flush() {
  auto saving = co_await save_lock_.lock();
  if (pending_save_) ORVO_CO_TRY_VOID(co_await finish_pending_save());
  if (!dirty_.load()) co_return StoreResult<void>{};

  std::shared_ptr<const Device> snapshot;
  {
    auto reading = co_await device_lock_.lock_shared();
    if (!dirty_.exchange(false)) co_return StoreResult<void>{};
    snapshot = device_snapshot();
  }

  const auto executor = co_await asio::this_coro::executor;
  pending_save_ = std::make_shared<detail::PendingSave>(executor);
  auto save = run_save(backend_, std::move(snapshot), pending_save_);
  asio::co_spawn(executor, std::move(save), ferrule::ferrobase::support::log_stray_exception("device record save"));
  co_return co_await finish_pending_save();
}

Task<StoreResult<void>> PersistenceManager::save_step(std::shared_ptr<StoreBackend> backend,
                                                      std::shared_ptr<const Device> device) {
  StoreResult<void> result;
  {
    auto operation = backend->save_device_data(*device);
    result = co_await std::move(operation);
  }
  backend.reset();
  device.reset();
  co_return result;
}

Task<StoreResult<std::vector<SenderKeyDeviceStatus>>> PersistenceManager::get_sender_key_devices(
    std::string group_jid) {
  co_return co_await backend_->get_sender_key_devices(std::move(group_jid));
}

Task<StoreResult<void>> PersistenceManager::set_sender_key_status(std::string group_jid,
                                                                  std::vector<SenderKeyDeviceStatus> devices) {
  co_return co_await backend_->set_sender_key_status(std::move(group_jid), std::move(devices));
}

}  // namespace ferrule::store::persistence_manager
