// faulty_store.h - a StoreBackend that hands every operation to a real
// store, except the device-registry operations, which a test can make fail
// for chosen users (and count).
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_TESTS_FAULTY_STORE_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_TESTS_FAULTY_STORE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"

namespace ferrule::client::device_registry::testing {

using namespace ferrule::ferrobase::store_backend;  // NOLINT: the interface's own vocabulary

using ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend;

class FaultyStore final : public ForwardingStoreBackend {
 public:
  explicit FaultyStore(std::shared_ptr<StoreBackend> inner) : ForwardingStoreBackend(std::move(inner)) {}

  /// Reads of these users' device lists fail (single and batched reads).
  std::set<std::string> fail_reads;
  /// Deletes of these users' device lists fail.
  std::set<std::string> fail_deletes;
  /// Batched reads fail whatever the users.
  bool fail_batch_reads = false;
  /// Writes of device lists fail.
  bool fail_writes = false;
  std::atomic<int> single_reads = 0;
  std::atomic<int> batch_reads = 0;
  /// Every device JID text given to delete_sender_key_device_rows.
  std::vector<std::string> deleted_sender_key_rows;

  StoreTask<std::optional<DeviceList>> get_device_list(std::string user) override {
    ++single_reads;
    if (fail_reads.contains(user)) co_return std::unexpected(StoreError::validation("read refused for " + user));
    co_return co_await inner_->get_device_list(std::move(user));
  }
  StoreTask<std::vector<DeviceList>> get_device_lists(std::vector<std::string> users) override {
    ++batch_reads;
    if (fail_batch_reads) co_return std::unexpected(StoreError::validation("batched read refused"));
    for (const auto& user : users) {
      if (fail_reads.contains(user)) co_return std::unexpected(StoreError::validation("read refused for " + user));
    }
    co_return co_await inner_->get_device_lists(std::move(users));
  }
  StoreTask<void> delete_device_list(std::string user) override {
    if (fail_deletes.contains(user)) co_return std::unexpected(StoreError::validation("delete refused for " + user));
    co_return co_await inner_->delete_device_list(std::move(user));
  }
  StoreTask<void> put_device_list(DeviceList list) override {
    if (fail_writes) co_return std::unexpected(StoreError::validation("write refused"));
    co_return co_await inner_->put_device_list(std::move(list));
  }
  StoreTask<void> update_device_lists(std::vector<DeviceList> lists) override {
    if (fail_writes) co_return std::unexpected(StoreError::validation("write refused"));
    co_return co_await inner_->update_device_lists(std::move(lists));
  }
  StoreTask<void> delete_sender_key_device_rows(std::vector<std::string> device_jids) override {
    deleted_sender_key_rows.insert(deleted_sender_key_rows.end(), device_jids.begin(), device_jids.end());
    co_return co_await inner_->delete_sender_key_device_rows(std::move(device_jids));
  }
};

}  // namespace ferrule::client::device_registry::testing

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_TESTS_FAULTY_STORE_H
