// The own-JID test over the device record's snapshot, and the server time
// offset learned from login answers and keepalive answers.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/client/unified_session.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/support/run_task.h"

namespace ferrule::client::test {
namespace {

using ::testing::Contains;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::NodeBuilder;

Jid own_jid_test_jid(std::string_view user, JidServer server, std::uint16_t device = 0, std::uint8_t agent = 0) {
  Jid jid = Jid::with_user_server(user, server).with_device(device);
  jid.agent = agent;
  return jid;
}

class OwnJidTest : public ClientFixture {
 protected:
  void use_device(std::optional<Jid> pn, std::optional<Jid> lid) {
    ferrule::ferrobase::store::device::Device device;
    device.pn = std::move(pn);
    device.lid = std::move(lid);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({.runtime = runtime_, .persistence = persistence_});
    ClientFixture::SetUp();
  }

  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
};

TEST_F(OwnJidTest, EveryDeviceOfTheOwnUserIsOwnOnEitherAddressForm) {
  use_device(own_jid_test_jid("15550001111", JidServer::Pn, 3), own_jid_test_jid("900100", JidServer::Lid, 3));
  struct Case {
    Jid jid;
    bool own;
  };
  const Case cases[] = {
      {own_jid_test_jid("15550001111", JidServer::Pn, 0), true},
      {own_jid_test_jid("15550001111", JidServer::Pn, 7), true},
      {own_jid_test_jid("15550001111", JidServer::Pn, 7, /*agent=*/1), true},  // agent ignored on the user server
      {own_jid_test_jid("900100", JidServer::Lid, 12), true},
      {own_jid_test_jid("15550001111", JidServer::Group), false},  // own user, another server
      {own_jid_test_jid("15550001111", JidServer::Lid), false},
      {own_jid_test_jid("15550002222", JidServer::Pn, 3), false},
      {own_jid_test_jid("900101", JidServer::Lid, 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(client_->is_own_jid(c.jid), c.own) << c.jid.to_string();
  Jid integrated = own_jid_test_jid("15550001111", JidServer::Pn);
  integrated.integrator = 5;
  EXPECT_FALSE(client_->is_own_jid(integrated));
}

TEST_F(OwnJidTest, WithoutALidNoLidIsOwnAndASnapshotKeepsTheOldRecord) {
  use_device(own_jid_test_jid("15550001111", JidServer::Pn, 3), std::nullopt);
  EXPECT_FALSE(client_->is_own_jid(own_jid_test_jid("", JidServer::Lid)));
  EXPECT_FALSE(client_->is_own_jid(own_jid_test_jid("900100", JidServer::Lid)));
  const auto before = persistence_->device_snapshot();
  auto setting = persistence_->modify_device(
      ferrule::ferrobase::store::device::SetLid{own_jid_test_jid("900100", JidServer::Lid)});
  testkit::support::run_task(io_, std::move(setting));
  EXPECT_FALSE(before->lid.has_value());
  EXPECT_TRUE(client_->is_own_jid(own_jid_test_jid("900100", JidServer::Lid, 9)));
}

TEST(ServerTimeOffsetTest, LocalTimeIsCutToWholeSecondsBeforeTheDifference) {
  UnifiedSession session;
  constexpr std::int64_t kSecond = 1'700'000'000;
  session.learn_offset(NodeBuilder("success").attr("t", std::to_string(kSecond + 10)).build(), kSecond * 1000 + 500);
  EXPECT_EQ(session.server_time_offset_ms(), 10'000);
  session.learn_offset(NodeBuilder("success").attr("t", "+" + std::to_string(kSecond + 20)).build(),
                       kSecond * 1000 + 999);
  EXPECT_EQ(session.server_time_offset_ms(), 20'000);
}

TEST(ServerTimeOffsetTest, UnusableTimesLeaveTheOffsetSilently) {
  UnifiedSession session;
  session.set_server_time_offset_ms(4'000);
  DebugLogCapture log("UnifiedSession");
  for (const char* unusable : {"-5", "0", "+0", "", "+", "-", "12x", " 12", "9223372036854775808", "abc"}) {
    session.learn_offset(NodeBuilder("success").attr("t", unusable).build(), 0);
    session.learn_offset_with_rtt(NodeBuilder("iq").attr("t", unusable).build(), 0, 10);
    EXPECT_EQ(session.server_time_offset_ms(), 4'000) << unusable;
  }
  session.learn_offset(NodeBuilder("success").build(), 0);
  EXPECT_EQ(session.server_time_offset_ms(), 4'000);
  EXPECT_TRUE(log.lines().empty());
}

TEST(ServerTimeOffsetTest, KeepaliveAnswerUsesTheMiddleOfTheRoundTrip) {
  UnifiedSession session;
  DebugLogCapture log("UnifiedSession");
  constexpr std::int64_t kSecond = 1'700'000'000;
  // Sent 1000 ms before second s, answered after 1001 ms: the middle lies
  // 500 ms before s, in second s - 1.
  session.learn_offset_with_rtt(NodeBuilder("iq").attr("t", std::to_string(kSecond + 9)).build(),
                                kSecond * 1000 - 1000, 1001);
  EXPECT_EQ(session.server_time_offset_ms(), 10'000);
  EXPECT_THAT(log.lines(), Contains("debug Server time offset: 10000ms (RTT: 1001ms)"));
  // The unified-session id uses the offset as server time minus local time.
  EXPECT_EQ(UnifiedSession::id_for(session.server_time_offset_ms() + 0), std::to_string(10'000 + UnifiedSession::kShiftMs));
}

}  // namespace
}  // namespace ferrule::client::test
