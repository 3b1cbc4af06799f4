// refusing_store.h - a StoreBackend that hands every operation to a real
// store, except the ones a test tells it to refuse: the mapping row write,
// (single and batch), the device-list write and delete, the identity read and the read
// of all mapping rows.
#ifndef FERRULE_SRC_CLIENT_LID_PN_TESTS_REFUSING_STORE_H
#define FERRULE_SRC_CLIENT_LID_PN_TESTS_REFUSING_STORE_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"

namespace ferrule::client::lid_pn::testing {

using namespace ferrule::ferrobase::store_backend;  // NOLINT: the interface's own vocabulary

using ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend;

class RefusingStore final : public ForwardingStoreBackend {
 public:
  explicit RefusingStore(std::shared_ptr<StoreBackend> inner) : ForwardingStoreBackend(std::move(inner)) {}

  std::atomic<bool> refuse_mapping_writes = false;
  std::atomic<bool> refuse_device_list_writes = false;
  std::atomic<bool> refuse_mapping_reads = false;
  std::atomic<bool> refuse_device_list_deletes = false;
  /// The single-pair mapping reads (by LID, by phone number) fail.
  std::atomic<bool> refuse_mapping_lookups = false;
  /// Identity reads of these addresses fail.
  std::set<std::string> refuse_identity_reads;
  std::atomic<int> mapping_writes = 0;
  std::atomic<int> batch_writes = 0;

  StoreTask<void> put_lid_mapping(LidPnMappingEntry entry) override {
    ++mapping_writes;
    if (refuse_mapping_writes) co_return std::unexpected(StoreError::validation("mapping write refused"));
    co_return co_await inner_->put_lid_mapping(std::move(entry));
  }
  StoreTask<void> put_lid_mappings(std::vector<LidPnMappingEntry> entries) override {
    ++batch_writes;
    if (refuse_mapping_writes) co_return std::unexpected(StoreError::validation("mapping write refused"));
    co_return co_await inner_->put_lid_mappings(std::move(entries));
  }
  StoreTask<std::optional<LidPnMappingEntry>> get_lid_for_pn(std::string pn) override {
    if (refuse_mapping_lookups) co_return std::unexpected(StoreError::validation("mapping lookup refused"));
    co_return co_await inner_->get_lid_for_pn(std::move(pn));
  }
  StoreTask<std::optional<LidPnMappingEntry>> get_pn_for_lid(std::string lid) override {
    if (refuse_mapping_lookups) co_return std::unexpected(StoreError::validation("mapping lookup refused"));
    co_return co_await inner_->get_pn_for_lid(std::move(lid));
  }
  StoreTask<std::vector<LidPnMappingEntry>> get_all_lid_mappings() override {
    if (refuse_mapping_reads) co_return std::unexpected(StoreError::validation("mapping read refused"));
    co_return co_await inner_->get_all_lid_mappings();
  }
  StoreTask<void> put_device_list(DeviceList list) override {
    if (refuse_device_list_writes) co_return std::unexpected(StoreError::validation("device list write refused"));
    co_return co_await inner_->put_device_list(std::move(list));
  }
  StoreTask<void> delete_device_list(std::string user) override {
    if (refuse_device_list_deletes) co_return std::unexpected(StoreError::validation("device list delete refused"));
    co_return co_await inner_->delete_device_list(std::move(user));
  }
  StoreTask<std::optional<Key32>> get_identity(std::string address) override {
    if (refuse_identity_reads.contains(address))
      co_return std::unexpected(StoreError::validation("identity read refused"));
    co_return co_await inner_->get_identity(std::move(address));
  }
};

}  // namespace ferrule::client::lid_pn::testing

#endif  // FERRULE_SRC_CLIENT_LID_PN_TESTS_REFUSING_STORE_H
