// history_sync_fixture.h - a client with a recording store, event bus and
// fake history-sync services, and builders of compressed history blobs.
#ifndef FERRULE_SRC_HISTORY_SYNC_TESTS_HISTORY_SYNC_FIXTURE_H
#define FERRULE_SRC_HISTORY_SYNC_TESTS_HISTORY_SYNC_FIXTURE_H

#include <zlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/history_sync/history_sync_queue.h"
#include "ferrule/src/history_sync/process_history_sync.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::history_sync::test {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::store_backend::MessageSecretEntry;
using ferrule::ferrobase::store_backend::StoreTask;

/// What happened, in order, across store, services and events.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(std::string step) {
    const std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  std::vector<std::string> copy() {
    const std::lock_guard lock(mutex);
    return steps;
  }
};

/// A store that records the writes of a history-sync task.
class RecordingStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  explicit RecordingStore(std::shared_ptr<Journal> journal)
      : ForwardingStoreBackend(nullptr), journal_(journal) {}
  StoreTask<void> store_received_tc_token(std::string jid, Bytes token, std::int64_t ts) override {
    journal_->add("token:" + jid + ":" + std::string(token.begin(), token.end()) + ":" + std::to_string(ts));
    co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
  }
  StoreTask<void> update_tc_token_sender_timestamp(std::string jid, std::int64_t ts) override {
    journal_->add("sender_ts:" + jid + ":" + std::to_string(ts));
    co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
  }
  StoreTask<void> put_msg_secrets(std::vector<MessageSecretEntry> entries) override {
    journal_->add("secrets:" + std::to_string(entries.size()));
    secrets = std::move(entries);
    co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
  }
  StoreTask<void> save_device_data(ferrule::ferrobase::store::device::Device device) override {
    journal_->add("save_device");
    saved = std::move(device);
    co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
  }
  std::vector<MessageSecretEntry> secrets;
  std::optional<ferrule::ferrobase::store::device::Device> saved;

 private:
  std::shared_ptr<Journal> journal_;
};

/// Records the HistorySync events.
class EventRecorder final : public ferrule::events::ClientEventHandler {
 public:
  explicit EventRecorder(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void handle_event(ferrule::events::SharedClientEvent event) override {
    if (const auto* sync = std::get_if<ferrule::events::HistorySync>(event.get())) {
      journal_->add("event");
      const std::lock_guard lock(mutex);
      events.push_back(*sync);
    }
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::none().with(ferrule::events::kHistorySyncBit);
  }
  std::mutex mutex;
  std::vector<ferrule::events::HistorySync> events;

 private:
  std::shared_ptr<Journal> journal_;
};

/// `input` as one zlib stream.
inline Bytes hs_deflate(const std::string& input) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_BEST_COMPRESSION), Z_OK);
  Bytes out(deflateBound(&zs, input.size()) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

class HistorySyncFixture : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ferrule::ferrobase::store::device::Device device;
    if (with_pn_) device.pn = *Jid::parse("15550001:3@u.zaravuzu.net");
    device.lid = *Jid::parse("900001:3@lid");
    store_ = std::make_shared<RecordingStore>(journal_);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    events_ = ferrule::events::EventBus::create();
    recorder_ = std::make_shared<EventRecorder>(journal_);
    events_->subscribe(recorder_, recorder_->interest()).detach();
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_,
         .events = events_,
         .persistence = persistence_,
         .store = store_,
         .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_),
         .msg_secret_policy = policy_});
    services_ = fake_services();
    ClientFixture::SetUp();
  }

  /// Services that record into the journal; the download serves
  /// `download_blob_` (or fails with `download_error_`).
  HistorySyncServices fake_services() {
    HistorySyncServices services;
    services.download = [this](ClientPtr, const HistorySyncNotice&,
                               std::uint64_t hint) -> Task<std::expected<Bytes, std::string>> {
      journal_->add("download:" + std::to_string(hint));
      if (on_download_) on_download_();
      if (download_gate_) {
        auto waiting = download_gate_->wait();
        static_cast<void>(co_await std::move(waiting));
      }
      if (download_error_) co_return std::unexpected(*download_error_);
      co_return download_blob_;
    };
    services.send_receipt = [this](ClientPtr, std::string id, std::string type) -> Task<void> {
      journal_->add("receipt:" + id + ":" + type);
      co_return;
    };
    services.set_push_name = [this](ClientPtr client, std::string name) -> Task<void> {
      journal_->add("push_name:" + name);
      auto changing =
          client->persistence()->modify_device(ferrule::ferrobase::store::device::SetPushName{name});
      co_await std::move(changing);
    };
    services.add_mappings = [this](ClientPtr, std::vector<HistoryLidPnPair> pairs) -> Task<void> {
      for (const auto& pair : pairs) journal_->add("mapping:" + pair.lid + "=" + pair.pn);
      co_return;
    };
    services.lid_for_phone = [this](ClientPtr, std::string phone) -> Task<std::optional<std::string>> {
      const auto found = known_lids_.find(phone);
      if (found == known_lids_.end()) co_return std::nullopt;
      co_return found->second;
    };
    return services;
  }

  void run(HistorySyncTask task) {
    SyncSizeHandle handle = counter_->acquire(0);
    wait(process_history_sync_task(client_, std::move(task), handle, settings_, services_));
    last_size_ = handle.size();
  }

  bool with_pn_ = true;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<RecordingStore> store_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::events::EventBus> events_;
  std::shared_ptr<EventRecorder> recorder_;
  ferrule::ferrobase::history_sync::MsgSecretPolicy policy_ =
      ferrule::ferrobase::history_sync::MsgSecretPolicy::Full;
  HistorySyncSettings settings_;
  HistorySyncServices services_;
  std::shared_ptr<SyncSizeCounter> counter_ = SyncSizeCounter::create();
  std::uint64_t last_size_ = 0;
  Bytes download_blob_;
  std::optional<std::string> download_error_;
  std::function<void()> on_download_;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> download_gate_;
  std::map<std::string, std::string> known_lids_;
};

}  // namespace ferrule::history_sync::test

#endif  // FERRULE_SRC_HISTORY_SYNC_TESTS_HISTORY_SYNC_FIXTURE_H
