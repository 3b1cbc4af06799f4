// dispatch_fixture.h - a paired client with an event recorder, a commit
// batch whose Signal flush a test can fail, the message dispatcher wired as
// the batch's receipt sender, and a writer that can hold frames back.
#ifndef FERRULE_SRC_MESSAGE_DISPATCH_TESTS_DISPATCH_FIXTURE_H
#define FERRULE_SRC_MESSAGE_DISPATCH_TESTS_DISPATCH_FIXTURE_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/dispatch/dispatch_message.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::message::dispatch::test {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::request::ClientError;

/// Records frames like RecordingSink; while `hold` is set, each send waits
/// until the hold is released.
class HoldingSink final : public ferrule::client::FrameSink {
 public:
  ferrule::ferrobase::support::Task<std::expected<void, ClientError>> send_frame(SharedBytes plaintext) override {
    if (auto gate = hold) {
      ++held;
      auto waiting = gate->wait();
      co_await std::move(waiting);
    }
    if (fail_with) co_return std::unexpected(*fail_with);
    auto node = ferrule::ferrobase::binary::unmarshal_ref(plaintext.span().subspan(1));
    if (node) written.push_back(node->to_owned());
    co_return std::expected<void, ClientError>{};
  }
  std::shared_ptr<ferrule::ferrobase::runtime::Event> hold;
  std::size_t held = 0;
  std::vector<Node> written;
  std::optional<ClientError> fail_with;
};

inline Jid ds_jid(std::string_view text) { return *Jid::parse(text); }

inline std::optional<std::string> ds_attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  if (!value) return std::nullopt;
  return value->str();
}

inline std::shared_ptr<const MessageInfo> ds_info(std::string id, std::string_view chat, std::string_view sender,
                                                  bool from_me = false, bool is_group = false) {
  auto info = std::make_shared<MessageInfo>();
  info->id = std::move(id);
  info->source.chat = ds_jid(chat);
  info->source.sender = ds_jid(sender);
  info->source.is_from_me = from_me;
  info->source.is_group = is_group;
  return info;
}

inline constexpr const char* kDsPeer = "4915112345678@u.zaravuzu.net";
inline constexpr const char* kDsPeerDevice = "4915112345678:2@u.zaravuzu.net";
inline constexpr const char* kDsGroup = "120363041234567890@g.zaravuzu.net";
inline constexpr const char* kDsOwn = "15559990000:4@u.zaravuzu.net";

/// The client's store: a SQLCipher file whose pending-inbound row writes
/// are counted and can be made to fail.
class DsRowStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  using ForwardingStoreBackend::ForwardingStoreBackend;
  ferrule::ferrobase::store_backend::StoreTask<void> store_pending_inbound_batch(
      std::vector<ferrule::ferrobase::store_backend::PendingInboundEntry> entries) override {
    ++row_writes;
    if (fail_rows) {
      return failed();
    }
    return ForwardingStoreBackend::store_pending_inbound_batch(std::move(entries));
  }
  bool fail_rows = false;
  int row_writes = 0;

 private:
  static ferrule::ferrobase::store_backend::StoreTask<void> failed() {
    co_return std::unexpected(ferrule::ferrobase::store_backend::StoreError::validation("disk full"));
  }
};

class DispatchFixture : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ferrule::ferrobase::store::device::Device device;
    device.pn = ds_jid(kDsOwn);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    bus_ = ferrule::events::EventBus::create();
    static_cast<void>(bus_->subscribe(events_, ferrule::events::InterestMask::all()));
    file_store_ = ferrule::storages::sqlite_storage::testing::open_store(
        io_, ferrule::storages::sqlite_storage::testing::file_config(folder_.path() / "session.db"));
    ASSERT_NE(file_store_, nullptr);
    store_ = std::make_shared<DsRowStore>(file_store_);
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_,
         .events = bus_,
         .persistence = persistence_,
         .store = store_,
         .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
    dispatcher_ = MessageDispatcher::install(client_, {.receipt_queue_capacity = capacity_});
    commit_batch::CommitHooks hooks;
    hooks.flush_signal = [this]() -> ferrule::ferrobase::support::Task<std::expected<void, std::string>> {
      ++signal_flushes_;
      if (fail_signal_flush_) co_return std::unexpected(std::string("disk full"));
      co_return std::expected<void, std::string>{};
    };
    hooks.check_recent_message = [this](const InboundEntry& entry, const std::optional<commit_batch::ContentDigest>&,
                                        bool) {
      committed_.push_back(record_of(entry));
      return commit_batch::RecentCheck{};
    };
    batch_ = commit_batch::CommitBatch::install(client_, dispatcher_->with_receipt_hook(std::move(hooks)));
    client_->begin_run();
    client_->attach_connection(hsink_);
  }

  /// Leaves drain mode (live processing).
  void go_live() { batch_->complete_live_transition(); }

  std::vector<ferrule::events::Message> published() const { return events_->all<ferrule::events::Message>(); }

  testkit::support::TempDir folder_{"orvo-dispatch"};
  std::shared_ptr<ferrule::ferrobase::store_backend::StoreBackend> file_store_;
  std::shared_ptr<DsRowStore> store_;
  std::size_t capacity_ = kDefaultReceiptQueueCapacity;
  bool fail_signal_flush_ = false;
  int signal_flushes_ = 0;
  std::vector<std::shared_ptr<const DispatchedMessage>> committed_;
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::events::EventBus> bus_;
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
  std::shared_ptr<MessageDispatcher> dispatcher_;
  std::shared_ptr<commit_batch::CommitBatch> batch_;
  std::shared_ptr<HoldingSink> hsink_ = std::make_shared<HoldingSink>();
};

}  // namespace ferrule::message::dispatch::test

#endif  // FERRULE_SRC_MESSAGE_DISPATCH_TESTS_DISPATCH_FIXTURE_H
