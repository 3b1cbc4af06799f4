// lifecycle_fixture.h - a client with a device record, an A/B property
// store and an event bus, on a fresh io_context with a manual clock and an
// in-memory connection; plus services whose answers the test chooses and
// whose calls it can count (test use).
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_TESTS_LIFECYCLE_FIXTURE_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_TESTS_LIFECYCLE_FIXTURE_H

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/ferrobase/support/logger.h"
#include "testkit/support/log_capture.h"
#include <spdlog/logger.h>

namespace ferrule::client::lifecycle::test {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::store::device::Device;
using ferrule::ferrobase::support::Task;

/// Records every frame as the node it carries.
class RecordingSink final : public FrameSink {
 public:
  Task<std::expected<void, ClientError>> send_frame(SharedBytes plaintext) override {
    const auto body = plaintext.span().subspan(1);  // after the flags byte
    auto node = ferrule::ferrobase::binary::unmarshal_ref(body);
    if (node) written.push_back(node->to_owned());
    co_return std::expected<void, ClientError>{};
  }
  std::vector<Node> written;
};

/// A store that only counts device saves (and fails them when told to) and
/// answers session probes from a set of addresses.
class DeviceSaveStore final : public ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend {
 public:
  DeviceSaveStore() : ForwardingStoreBackend(nullptr) {}
  ferrule::ferrobase::store_backend::StoreTask<void> save_device_data(Device device) override {
    ++saves;
    if (fail) co_return std::unexpected(ferrule::ferrobase::store_backend::StoreError::validation("disk full"));
    last_saved = std::move(device);
    co_return ferrule::ferrobase::store_backend::StoreResult<void>{};
  }
  ferrule::ferrobase::store_backend::StoreTask<bool> has_session(std::string address) override {
    if (fail_session_probe) {
      co_return std::unexpected(ferrule::ferrobase::store_backend::StoreError::validation("database is locked"));
    }
    co_return stored_sessions.contains(address);
  }
  int saves = 0;
  bool fail = false;
  std::optional<Device> last_saved;
  std::set<std::string> stored_sessions;
  bool fail_session_probe = false;
};

/// Counts Connected events.
class ConnectedCounter final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    if (std::holds_alternative<ferrule::events::Connected>(*event)) ++connected;
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override { return ferrule::events::InterestMask::all(); }
  int connected = 0;
};

/// Services with chosen answers; every call is counted by name.
class FakeServices : public LifecycleServices {
 public:
  Task<VoidResult> validate_prekey_digest(std::shared_ptr<Client>) override {
    calls.push_back("digest");
    co_return digest;
  }
  Task<VoidResult> upload_login_prekeys(std::shared_ptr<Client> client) override {
    calls.push_back("upload");
    if (upload_gate) (void)co_await upload_gate->wait();
    if (upload && client->persistence()) {
      co_await client->persistence()->modify_device(ferrule::ferrobase::store::device::SetServerHasPrekeys{true});
    }
    co_return upload;
  }
  Task<VoidResult> rotate_signed_pre_key(std::shared_ptr<Client>) override {
    calls.push_back("rotate");
    co_return rotate;
  }
  Task<std::expected<bool, GeneralError>> session_exists(std::shared_ptr<Client>, Jid jid) override {
    calls.push_back("session " + jid.to_string());
    const auto found = sessions.find(jid.to_string());
    if (found == sessions.end()) co_return false;
    co_return found->second;
  }
  Task<VoidResult> resync_own_devices(std::shared_ptr<Client>) override {
    calls.push_back("devices");
    co_return devices;
  }
  Task<void> invalidate_device_cache(std::shared_ptr<Client>, Jid user) override {
    calls.push_back("invalidate " + user.to_string());
    co_return;
  }
  Task<std::expected<std::size_t, GeneralError>> fetch_user_devices(std::shared_ptr<Client>,
                                                                    std::vector<Jid> users) override {
    calls.push_back("fetch " + std::to_string(users.size()));
    co_return fetched;
  }
  Task<VoidResult> prune_expired_tc_tokens(std::shared_ptr<Client>) override {
    calls.push_back("prune");
    co_return prune;
  }
  Task<SyncResult> sync_app_state(std::shared_ptr<Client>, SyncOptions options,
                                  std::vector<Collection> collections) override {
    calls.push_back("sync " + ferrule::ferrobase::appstate::collection_names(collections));
    sync_options.push_back(options);
    if (sync_gate) (void)co_await sync_gate->wait();
    co_return sync;
  }
  bool app_state_key_present() const override { return key_present; }
  std::shared_ptr<ferrule::ferrobase::runtime::Event> app_state_key_event() override { return key_event; }
  void publish_sync_incomplete(const Client&, const SyncReport&) override { calls.push_back("publish incomplete"); }
  void start_non_critical_sync(std::shared_ptr<Client>, std::uint64_t, std::vector<Collection> followup,
                               bool has_fatal) override {
    calls.push_back("non-critical [" + ferrule::ferrobase::appstate::collection_names(followup) + "] fatal=" +
                    (has_fatal ? "1" : "0"));
  }
  void log_sync_outcome(const Client& client, std::string_view context, const SyncResult& outcome) override {
    calls.push_back("outcome");
    LifecycleServices::log_sync_outcome(client, context, outcome);
  }
  Task<std::expected<bool, GeneralError>> send_presence(std::shared_ptr<Client>) override {
    calls.push_back("presence");
    co_return presence;
  }
  Task<void> presence_resubscribe(std::shared_ptr<Client>, std::uint64_t) override {
    calls.push_back("resubscribe");
    co_return;
  }
  Task<void> reconnect_now(std::shared_ptr<Client> client) override {
    calls.push_back("reconnect");
    co_await LifecycleServices::reconnect_now(std::move(client));
  }
  Task<void> wait_for_offline_sync(std::shared_ptr<Client>) override {
    calls.push_back("offline wait");
    if (offline_gate) (void)co_await offline_gate->wait();
  }

  [[nodiscard]] int count(const std::string& name) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
  }

  std::vector<std::string> calls;
  VoidResult digest{};
  VoidResult upload{};
  VoidResult rotate{};
  VoidResult devices{};
  VoidResult prune{};
  std::expected<std::size_t, GeneralError> fetched{0};
  SyncResult sync = SyncReport{};
  std::expected<bool, GeneralError> presence{true};
  std::map<std::string, bool> sessions;
  bool key_present = true;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> key_event;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> upload_gate;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> sync_gate;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> offline_gate;
  std::vector<SyncOptions> sync_options;
};

/// Collects every line of a module logger, debug lines included.
class DebugLog {
 public:
  explicit DebugLog(std::string_view name) : capture_(name) {
    ferrule::ferrobase::support::logger_for(name)->set_level(spdlog::level::trace);
  }
  [[nodiscard]] std::vector<std::string> lines() const { return capture_.lines(); }

 private:
  testkit::support::LogCapture capture_;
};

/// The own account of the tests.
inline Jid own_pn() { return *Jid::parse("15550001@u.zaravuzu.net"); }
inline Jid own_lid() {
  Jid lid = own_pn();
  lid.user = ferrule::ferrobase::binary::CompactText("9876543210");
  lid.server = ferrule::ferrobase::binary::JidServer::Lid;
  return lid;
}

class LifecycleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)bus_->subscribe(connected_, ferrule::events::InterestMask::all());
    connect_client();
  }
  void TearDown() override {
    client_->disconnect();
    settle();
    pool_.join();
  }

  void connect_client() {
    client_->begin_run();
    client_->attach_connection(sink_);
    client_->set_connected(true);
  }

  /// A device record with the own phone number and LID and a push name.
  static Device paired_device() {
    Device device{};
    device.pn = own_pn();
    device.lid = own_lid();
    device.push_name = "Alice";
    return device;
  }

  template <class T>
  std::shared_ptr<std::optional<T>> start(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, keep(std::move(task), out), ferrule::ferrobase::support::log_stray_exception{"lifecycle test"});
    return out;
  }
  std::shared_ptr<bool> start(Task<void> task) {
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(io_, keep_void(std::move(task), done),
                   ferrule::ferrobase::support::log_stray_exception{"lifecycle test"});
    return done;
  }

  void settle() {
    for (int round = 0; round < 200; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }
  void advance(ferrule::ferrobase::support::Clock::Duration duration) {
    clock_.advance(duration, [this] { settle(); });
    settle();
  }

  /// The written stanzas whose first child is `tag`.
  [[nodiscard]] std::vector<Node> written_with_child(std::string_view tag) const {
    std::vector<Node> found;
    for (const auto& node : sink_->written) {
      const auto* children = node.children();
      if (children != nullptr && !children->empty() && children->front().tag == tag) found.push_back(node);
    }
    return found;
  }

  /// Answers the written request whose first child is `tag` (the latest).
  bool answer(std::string_view tag, std::string type = "result", std::vector<Node> children = {}) {
    const auto requests = written_with_child(tag);
    if (requests.empty()) return false;
    const auto id = requests.back().attr_str("id");
    auto builder = NodeBuilder("iq").attr("id", id ? id->str() : std::string()).attr("type", type)
                       .attr("from", "u.zaravuzu.net");
    if (!children.empty()) builder = std::move(builder).children(std::move(children));
    const bool taken = client_->deliver_response(std::make_shared<const Node>(std::move(builder).build()));
    settle();
    return taken;
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<DeviceSaveStore> store_ = std::make_shared<DeviceSaveStore>();
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_ =
      std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
          store_, paired_device(), std::shared_ptr<const ferrule::ferrobase::support::Clock>(
                                       std::shared_ptr<void>(), &clock_));
  std::shared_ptr<ferrule::ferrobase::store::ab_props::AbProps> props_ =
      std::make_shared<ferrule::ferrobase::store::ab_props::AbProps>();
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ConnectedCounter> connected_ = std::make_shared<ConnectedCounter>();
  std::shared_ptr<Client> client_ = Client::create({.runtime = runtime_,
                                                    .id_prefix_bytes = std::array<std::uint8_t, 2>{7, 1},
                                                    .events = bus_,
                                                    .persistence = persistence_,
                                                    .ab_props = props_,
                                                    .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(
                                                        std::shared_ptr<void>(), &clock_)});
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();

 private:
  template <class T>
  static Task<void> keep(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
  }
  static Task<void> keep_void(Task<void> task, std::shared_ptr<bool> done) {
    co_await std::move(task);
    *done = true;
  }
};

}  // namespace ferrule::client::lifecycle::test

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_TESTS_LIFECYCLE_FIXTURE_H
