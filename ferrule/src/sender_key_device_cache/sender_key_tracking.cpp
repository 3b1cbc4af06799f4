#include "ferrule/src/sender_key_device_cache/sender_key_tracking.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/sender_key_device_cache/device_jid_texts.h"

namespace ferrule::sender_key_device_cache {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::store_backend::ProtocolRecordStore;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::support::Task;

namespace {

class ProtocolStoreRows final : public SenderKeyRows {
 public:
  explicit ProtocolStoreRows(std::shared_ptr<ProtocolRecordStore> store) : store_(std::move(store)) {}
  StoreTask<std::vector<SenderKeyDeviceStatus>> get_sender_key_devices(std::string group) override {
    return store_->get_sender_key_devices(std::move(group));
  }
  StoreTask<void> set_sender_key_status(std::string group, std::vector<SenderKeyDeviceStatus> devices) override {
    return store_->set_sender_key_status(std::move(group), std::move(devices));
  }
  StoreTask<void> clear_sender_key_devices(std::string group) override {
    return store_->clear_sender_key_devices(std::move(group));
  }

 private:
  std::shared_ptr<ProtocolRecordStore> store_;
};

bool is_own(const Jid& jid, const std::optional<OwnUsers>& own) {
  if (!own) return false;
  const auto user = jid.user.view();
  return (own->pn_user && user == *own->pn_user) || (own->lid_user && user == *own->lid_user);
}

}  // namespace

std::shared_ptr<SenderKeyRows> protocol_store_rows(std::shared_ptr<ProtocolRecordStore> store) {
  return std::make_shared<ProtocolStoreRows>(std::move(store));
}

StoreTask<void> mark_devices(std::shared_ptr<SenderKeyRows> rows, const SenderKeyDeviceCache& cache, std::string group,
                             std::vector<Jid> devices, bool has_key, std::optional<OwnUsers> own) {
  std::vector<SenderKeyDeviceStatus> marks;
  marks.reserve(devices.size());
  {
    std::optional<std::string_view> pn;
    std::optional<std::string_view> lid;
    if (own && own->pn_user) pn = *own->pn_user;
    if (own && own->lid_user) lid = *own->lid_user;
    DeviceJidTexts texts(devices, own ? kSkipOwnDevices : 0, pn, lid);
    while (auto text = texts.next()) marks.push_back({std::move(*text), has_key});
  }
  if (!marks.empty()) {
    auto writing = rows->set_sender_key_status(group, std::move(marks));
    auto written = co_await std::move(writing);
    if (!written) co_return written;
  }
  if (has_key) {
    auto dropping = invalidate_group(cache, std::move(group));
    co_await std::move(dropping);
    co_return StoreResult<void>();
  }
  std::erase_if(devices, [&own](const Jid& jid) { return is_own(jid, own); });
  auto forgetting = forget_in_place(cache, std::move(group), std::move(devices));
  co_await std::move(forgetting);
  co_return StoreResult<void>();
}

Task<std::expected<void, ResetError>> reset_sender_key_device_tracking(std::shared_ptr<SenderKeyRows> rows,
                                                                      const SenderKeyDeviceCache& cache,
                                                                      std::string group) {
  std::expected<void, ResetError> outcome;
  auto clearing = rows->clear_sender_key_devices(group);
  auto cleared = co_await std::move(clearing);
  if (!cleared) {
    // The rows could not go: every device still listed must at least stop
    // counting as a holder, so the next send distributes the key again.
    const std::string clear_error = cleared.error().to_string();
    auto reading = rows->get_sender_key_devices(group);
    auto existing = co_await std::move(reading);
    if (!existing) {
      outcome = std::unexpected(fmt::format("sender-key tracker clear failed ({}); fallback read failed: {}",
                                            clear_error, existing.error().to_string()));
    } else {
      const std::size_t marked = existing->size();
      bool cooled_all = true;
      if (!existing->empty()) {
        for (auto& row : *existing) row.has_key = false;
        auto cooling = rows->set_sender_key_status(group, std::move(*existing));
        auto cooled = co_await std::move(cooling);
        if (!cooled) {
          cooled_all = false;
          outcome = std::unexpected(fmt::format("sender-key tracker clear failed ({}); cold-mark fallback failed: {}",
                                                clear_error, cooled.error().to_string()));
        }
      }
      if (cooled_all) {
        ferrule::ferrobase::support::logger_for("ferrule::sender_key_device_cache")
            ->warn("reset_sender_key_device_tracking: clear failed for {}; marked {} existing rows cold: {}",
                   fmt::format("id#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(group)), marked,
                   clear_error);
      }
    }
  }
  auto dropping = invalidate_group(cache, std::move(group));
  co_await std::move(dropping);
  co_return outcome;
}

}  // namespace ferrule::sender_key_device_cache
