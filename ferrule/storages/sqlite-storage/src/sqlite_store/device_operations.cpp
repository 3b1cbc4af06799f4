// The operations on the account's own `device` row: save, load, the
// existence check and the creation of a new device.
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/storages/sqlite-storage/src/shared/durable_commit.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/operation_support.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_codecs.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store::device::Device;

namespace {

/// The row of a new device record made with a per-call generator seeded from
/// the operating system; the record (and its keys) is wiped on return.
DeviceRow fresh_device_row(std::int32_t device_id, const ferrule::ferrobase::support::Clock* clock) {
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
  const ferrule::ferrobase::support::SteadyClock system_clock;
  return device_row_from(Device::create(random, clock != nullptr ? *clock : system_clock), device_id);
}

}  // namespace

StoreTask<void> SqliteStore::save_device_data(Device device) {
  const auto device_id = device_id_;
  // Converted once; every attempt binds the same values.
  auto row = share(device_row_from(device, device_id));
  // The device row holds the account's keys and counters; a save that
  // reports success lets the client act on it (answer a pairing, announce
  // uploaded pre-keys), so the commit syncs the WAL before it returns.
  auto saving = run_named_write<void>("save_device_data", every_attempt<void>([row](StoreConnection& conn) {
                                        return shared::with_durable_commit(
                                            conn, [&] { return discard_count(upsert_device_row(conn, *row)); });
                                      }));
  co_return co_await std::move(saving);
}

StoreTask<std::optional<Device>> SqliteStore::load_device_data() {
  const auto device_id = device_id_;
  auto reading = run_read<std::optional<DeviceRow>>(
      [device_id](StoreConnection& conn) { return lift(load_device_row(conn, device_id)); });
  ORVO_CO_TRY(row, co_await std::move(reading));
  if (!row) co_return std::optional<Device>{};
  ORVO_CO_TRY(device, device_from_row(*row, device_id));
  co_return std::optional<Device>(std::move(device));
}

StoreTask<bool> SqliteStore::device_exists() {
  const auto device_id = device_id_;
  auto counting =
      run_read<bool>([device_id](StoreConnection& conn) { return lift(device_row_exists(conn, device_id)); });
  co_return co_await std::move(counting);
}

StoreTask<std::int32_t> SqliteStore::create_new_device() {
  const auto device_id = device_id_;
  auto row = share(fresh_device_row(device_id, runtime_.clock.get()));
  // No conflict clause: an existing row makes the insert fail with the
  // unique violation (not retried) and stays as it was.
  auto inserting = run_named_write<std::int32_t>(
      "create_new_device",
      every_attempt<std::int32_t>([row](StoreConnection& conn) { return insert_device_row(conn, *row); }));
  co_return co_await std::move(inserting);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
