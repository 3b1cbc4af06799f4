// Presence stanzas and the unified session sent with coming online.
#include <chrono>
#include <limits>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/client/presence.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::test {
namespace {

using ::testing::Contains;
using ferrule::features::PresenceError;

TEST(UnifiedSessionIdTest, IsThePositionInASevenDayPeriodShiftedByThreeDays) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "259200000"},
      {345'600'000, "0"},                // four days
      {345'600'001, "1"},
      {604'800'000, "259200000"},        // one period later
      {-259'200'001, "-1"},              // the remainder keeps the dividend's sign
  };
  for (const auto& [server_ms, id] : cases) EXPECT_EQ(UnifiedSession::id_for(server_ms), id) << server_ms;
  // Near the end of the range the shift saturates instead of overflowing.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(UnifiedSession::id_for(kMax), std::to_string(kMax % UnifiedSession::kPeriodMs));
}

TEST(UnifiedSessionIdTest, LoginAnswerSetsTheOffsetOnlyFromAUsableTime) {
  UnifiedSession session;
  session.learn_offset(NodeBuilder("success").attr("t", "1000").build(), 1'500'999);
  EXPECT_EQ(session.server_time_offset_ms(), -500'000);
  for (const char* unusable : {"0", "-5", "abc", "12x", ""}) {
    session.learn_offset(NodeBuilder("success").attr("t", unusable).build(), 0);
    EXPECT_EQ(session.server_time_offset_ms(), -500'000) << unusable;
  }
  session.learn_offset(NodeBuilder("success").build(), 0);
  EXPECT_EQ(session.server_time_offset_ms(), -500'000);
}

class PresenceTest : public ClientFixture {
 protected:
  void SetUp() override { use_push_name("Alice"); }

  void use_push_name(std::string name) {
    ferrule::ferrobase::store::device::Device device;
    device.push_name = std::move(name);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({.runtime = runtime_, .persistence = persistence_});
    ClientFixture::SetUp();
  }

  std::shared_ptr<std::optional<std::expected<void, PresenceError>>> send(PresenceStatus status) {
    return start(send_presence(client_, status));
  }

  [[nodiscard]] std::string expected_id() const {
    const auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.system_now().time_since_epoch()).count();
    return UnifiedSession::id_for(client_->unified_session()->server_time_offset_ms() + now_ms);
  }

  static Task<bool> unified(std::shared_ptr<Client> client) {
    co_await send_unified_session(std::move(client));
    co_return true;
  }

  [[nodiscard]] std::vector<std::string> tags() const {
    std::vector<std::string> out;
    for (const auto& node : sink_->written) out.emplace_back(node.tag.view());
    return out;
  }

  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
};

TEST_F(PresenceTest, AvailableSendsTheUnifiedSessionThenThePresence) {
  client_->unified_session()->set_server_time_offset_ms(-12'345);
  DebugLogCapture log("UnifiedSession");
  auto done = send(PresenceStatus::Available);
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value());
  ASSERT_THAT(tags(), ::testing::ElementsAre("ib", "presence"));
  const Node& ib = sink_->written[0];
  ASSERT_EQ(ib.children()->size(), 1u);
  const Node& unified = ib.children()->front();
  EXPECT_EQ(unified.tag.view(), "unified_session");
  EXPECT_EQ(unified.attr_str("id")->str(), expected_id());
  const Node& presence = sink_->written[1];
  ASSERT_EQ(presence.attrs.size(), 2u);
  EXPECT_EQ(presence.attr_str("type")->view(), "available");
  EXPECT_EQ(presence.attr_str("name")->view(), "Alice");
  EXPECT_EQ(presence.children(), nullptr);
  EXPECT_TRUE(client_->presence_available().load());
  EXPECT_THAT(log.lines(), Contains("debug Sending id=" + expected_id() + ", seq=1"));

  // The same id again (same millisecond): the unified session is skipped.
  auto again = send(PresenceStatus::Available);
  settle();
  ASSERT_TRUE(again->has_value());
  EXPECT_THAT(tags(), ::testing::ElementsAre("ib", "presence", "presence"));
  EXPECT_THAT(log.lines(), Contains("debug Skipping duplicate id=" + expected_id()));
  EXPECT_EQ(client_->unified_session()->sequence(), 1u);
}

TEST_F(PresenceTest, UnavailableClearsTheFlagAndSendsNoUnifiedSession) {
  client_->presence_available().store(true);
  auto done = send(PresenceStatus::Unavailable);
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_TRUE(done->value().has_value());
  ASSERT_THAT(tags(), ::testing::ElementsAre("presence"));
  EXPECT_EQ(sink_->written[0].attr_str("type")->view(), "unavailable");
  EXPECT_FALSE(client_->presence_available().load());
}

TEST_F(PresenceTest, EmptyPushNameSendsNothingAndKeepsTheFlag) {
  use_push_name("");
  client_->presence_available().store(true);
  DebugLogCapture log("ferrule::features::presence");
  auto done = send(PresenceStatus::Unavailable);
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(done->value().has_value());
  EXPECT_EQ(done->value().error().kind(), PresenceError::Kind::PushNameEmpty);
  EXPECT_EQ(done->value().error().message(), "cannot send presence without a push name set");
  EXPECT_TRUE(sink_->written.empty());
  EXPECT_TRUE(client_->presence_available().load());
  EXPECT_THAT(log.lines(), Contains("warning Cannot send presence: push_name is empty!"));
}

TEST_F(PresenceTest, FailedUnifiedSessionIsForgottenSoTheNextCallSendsAgain) {
  sink_->fail_with = ClientError::not_connected();
  DebugLogCapture log("Client/UnifiedSession");
  auto first = start(unified(client_));
  settle();
  ASSERT_TRUE(first->has_value());
  EXPECT_THAT(log.lines(), Contains(::testing::StartsWith("debug Send failed: ")));
  sink_->fail_with.reset();
  sink_->written.clear();
  auto second = start(unified(client_));
  settle();
  ASSERT_THAT(tags(), ::testing::ElementsAre("ib")) << "the same id is sent again";
  EXPECT_EQ(sink_->written[0].children()->front().attr_str("id")->str(), expected_id());
  EXPECT_EQ(client_->unified_session()->sequence(), 1u) << "the id was stored anew, so its count starts again";
}

TEST_F(PresenceTest, AvailableWhileDisconnectedSkipsTheUnifiedSessionAndFails) {
  client_->connection_ended();
  DebugLogCapture log("Client/UnifiedSession");
  auto done = send(PresenceStatus::Available);
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(done->value().has_value());
  EXPECT_EQ(done->value().error().kind(), PresenceError::Kind::Client);
  EXPECT_THAT(log.lines(), Contains("debug Skipping: not connected"));
  EXPECT_TRUE(sink_->written.empty());
}

}  // namespace
}  // namespace ferrule::client::test
