// Logout (the remove-companion-device request, the LoggedOut event, the
// disconnect), the clean-up of a disconnect, and the transport checks.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::IsEmpty;
using ferrule::ferrobase::binary::Jid;

constexpr const char* kLifecycleOwnJid = "15550001234:7@u.zaravuzu.net";

class LifecycleOpsTest : public ClientFixture {
 protected:
  void SetUp() override {
    ferrule::ferrobase::store::device::Device device;
    device.pn = *Jid::parse(kLifecycleOwnJid);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({.runtime = runtime_, .events = bus_, .persistence = persistence_});
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    ClientFixture::SetUp();
  }

  std::shared_ptr<std::optional<bool>> logout() {
    return start([](std::shared_ptr<Client> client) -> Task<bool> {
      co_await client->logout();
      co_return true;
    }(client_));
  }

  /// The remove-companion-device requests written so far.
  [[nodiscard]] std::vector<Node> removals() const {
    std::vector<Node> out;
    for (const auto& node : sink_->written) {
      const auto xmlns = node.attr_str("xmlns");
      if (xmlns && xmlns->view() == "md") out.push_back(node);
    }
    return out;
  }

  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<ferrule::handlers::test::EventRecorder> events_ =
      std::make_shared<ferrule::handlers::test::EventRecorder>();
};

TEST_F(LifecycleOpsTest, LogoutAsksTheServerToRemoveThisDeviceThenPublishesAndStops) {
  auto done = logout();
  settle();
  EXPECT_FALSE(client_->auto_reconnect());
  const auto sent = removals();
  ASSERT_EQ(sent.size(), 1u);
  const Node& request = sent[0];
  EXPECT_EQ(request.attr_str("type")->view(), "set");
  ASSERT_NE(request.children(), nullptr);
  ASSERT_EQ(request.children()->size(), 1u);
  const Node& removal = request.children()->front();
  EXPECT_EQ(removal.tag.view(), "remove-companion-device");
  EXPECT_EQ(removal.attr_str("jid")->str(), kLifecycleOwnJid);
  EXPECT_EQ(removal.attr_str("reason")->view(), "user_initiated");
  EXPECT_FALSE(done->has_value());
  EXPECT_TRUE(events_->all<ferrule::events::LoggedOut>().empty()) << "published after the request";

  ASSERT_TRUE(client_->deliver_response(answer(id_of(request), "result")));
  settle();
  ASSERT_TRUE(done->has_value());
  const auto logged_out = events_->all<ferrule::events::LoggedOut>();
  ASSERT_EQ(logged_out.size(), 1u);
  EXPECT_EQ(logged_out[0].stanza, nullptr);
  EXPECT_FALSE(logged_out[0].on_connect);
  EXPECT_EQ(logged_out[0].reason_code, 401);
  EXPECT_FALSE(client_->is_running());
  EXPECT_TRUE(client_->shutdown_signal().is_fired());
  EXPECT_FALSE(client_->is_connected());
}

TEST_F(LifecycleOpsTest, FailedOrUnansweredLogoutRequestIsWarnedAndTheClientStillStops) {
  struct Case {
    const char* name;
    std::optional<int> error_code;  // none: the server stays silent
    std::string warning;
  };
  const Case cases[] = {
      {"server error", 500, "warning Failed to send logout IQ: "},
      {"no answer", std::nullopt, "warning Failed to send logout IQ: IQ request timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_ = Client::create({.runtime = runtime_, .events = bus_, .persistence = persistence_});
    sink_->written.clear();
    ClientFixture::SetUp();
    DebugLogCapture log("ferrule::client::lifecycle");
    const auto before = events_->all<ferrule::events::LoggedOut>().size();
    auto done = logout();
    settle();
    ASSERT_EQ(removals().size(), 1u);
    if (c.error_code) {
      ASSERT_TRUE(client_->deliver_response(std::make_shared<const Node>(
          NodeBuilder("iq")
              .attr("id", id_of(removals()[0]))
              .attr("type", "error")
              .children({NodeBuilder("error").attr("code", std::to_string(*c.error_code)).attr("text", "boom").build()})
              .build())));
      settle();
    } else {
      advance(Client::kLogoutRequestLimit - 1ms);
      EXPECT_FALSE(done->has_value()) << "the request waits 3 s, not the default 75 s";
      advance(1ms);
    }
    ASSERT_TRUE(done->has_value());
    EXPECT_THAT(log.lines(), Contains(::testing::StartsWith(c.warning)));
    EXPECT_EQ(events_->all<ferrule::events::LoggedOut>().size(), before + 1);
    EXPECT_FALSE(client_->is_running());
  }
}

TEST_F(LifecycleOpsTest, LogoutWhileNotConnectedSendsNothingButStillPublishesAndStops) {
  client_->connection_ended();
  ASSERT_FALSE(client_->is_connected());
  auto done = logout();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(removals(), IsEmpty());
  EXPECT_EQ(events_->all<ferrule::events::LoggedOut>().size(), 1u);
  EXPECT_FALSE(client_->is_running());
  EXPECT_FALSE(client_->auto_reconnect());
}

TEST_F(LifecycleOpsTest, DisconnectEndsAWaitingRequestAndRefusesLaterOnes) {
  auto pending = start(client_->send_info_query(ping()));
  settle();
  ASSERT_EQ(registered(), 1u);
  auto done = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->disconnect_gracefully();
    co_return true;
  }(client_));
  settle();
  ASSERT_TRUE(done->has_value()) << "no transport installed: the close is skipped";
  ASSERT_TRUE(pending->has_value());
  ASSERT_FALSE(pending->value());
  EXPECT_EQ(pending->value().error().kind(), IqError::Kind::NotConnected);
  auto later = start(client_->send_info_query(ping()));
  settle();
  ASSERT_TRUE(later->has_value());
  ASSERT_FALSE(later->value());
  EXPECT_EQ(later->value().error().kind(), IqError::Kind::NotConnected);
  EXPECT_EQ(registered(), 0u);
}

TEST_F(LifecycleOpsTest, DisconnectWaitsForADrainCommitTwoSecondsAtMostOnReconnect) {
  auto gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  DisconnectSteps steps;
  std::vector<std::string> seen;
  steps.commit_on_teardown = [gate, &seen](Duration limit) -> Task<void> {
    seen.push_back(std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s");
    static_cast<void>(co_await gate->wait());  // a commit that ignores its limit
  };
  client_ = Client::create({.runtime = runtime_, .disconnect_steps = steps});
  ClientFixture::SetUp();
  DebugLogCapture log("ferrule::client::lifecycle");
  auto done = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->reconnect_now();
    co_return true;
  }(client_));
  settle();
  advance(Client::kReconnectCommitLimit - 1ms);
  EXPECT_FALSE(done->has_value());
  advance(1ms);
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(seen, ::testing::ElementsAre("2s"));
  EXPECT_THAT(log.lines(), Contains("warning Drain commit did not finish in 2s; leaving the batch for redelivery"));
  EXPECT_FALSE(client_->is_connected());
  EXPECT_TRUE(client_->is_running());
}

/// Counts its disconnects; one that hangs never finishes.
class LifecycleOpsTransport final : public Transport {
 public:
  explicit LifecycleOpsTransport(ferrule::ferrobase::support::ManualClock* clock, bool hangs)
      : clock_(clock), hangs_(hangs) {}
  Task<std::expected<void, ferrule::ferrobase::transport::TransportError>> send(SharedBytes) override {
    co_return std::expected<void, ferrule::ferrobase::transport::TransportError>{};
  }
  Task<void> disconnect() override {
    ++disconnects;
    if (hangs_) static_cast<void>(co_await clock_->wait_for(std::chrono::hours(1)));
  }
  int disconnects = 0;

 private:
  ferrule::ferrobase::support::ManualClock* clock_;
  bool hangs_;
};

TEST_F(LifecycleOpsTest, TransportChecksCompareWithTheInstalledOne) {
  auto installed = std::make_shared<LifecycleOpsTransport>(&clock_, false);
  auto other = std::make_shared<LifecycleOpsTransport>(&clock_, false);
  EXPECT_FALSE(client_->is_current_transport(installed));
  client_->install_connection(installed, ferrule::ferrobase::transport::EventReceiver{}, nullptr);
  EXPECT_TRUE(client_->is_current_transport(installed));
  EXPECT_FALSE(client_->is_current_transport(other));
  EXPECT_FALSE(client_->is_current_transport(nullptr));
  static_cast<void>(client_->take_connection());
  EXPECT_FALSE(client_->is_current_transport(installed));
}

TEST_F(LifecycleOpsTest, ClosingATransportThatHangsIsAbandonedAfterTwoSeconds) {
  auto hanging = std::make_shared<LifecycleOpsTransport>(&clock_, true);
  DebugLogCapture log("ferrule::client::lifecycle");
  auto done = start([](std::shared_ptr<Client> client, std::shared_ptr<Transport> transport) -> Task<bool> {
    co_await client->close_transport(std::move(transport));
    co_return true;
  }(client_, hanging));
  settle();
  EXPECT_EQ(hanging->disconnects, 1);
  advance(2s - 1ms);
  EXPECT_FALSE(done->has_value());
  advance(1ms);
  ASSERT_TRUE(done->has_value());
  EXPECT_THAT(log.lines(), Contains("warning Transport close did not finish in 2s; abandoning the socket"));
}

}  // namespace
}  // namespace ferrule::client::test
