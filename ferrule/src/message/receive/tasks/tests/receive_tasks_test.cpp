// The receive side's small tasks: the device-list sync of an unknown
// sending device, and the answer to an <unavailable> placeholder.
#include <gmock/gmock.h>
#include <spdlog/logger.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/lifecycle/lifecycle_services.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/message/receive/tasks/custom_enc_handler.h"
#include "ferrule/src/message/receive/tasks/device_sync.h"
#include "ferrule/src/message/receive/tasks/unavailable_message.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::receive::tasks {
namespace {

using ferrule::client::lifecycle::LifecycleServices;
using ::testing::Contains;
using ::testing::HasSubstr;

/// Records the device syncs it is asked for; fails the fetch when told to.
class RtServices final : public LifecycleServices {
 public:
  Task<void> invalidate_device_cache(std::shared_ptr<ferrule::client::Client>, Jid user) override {
    invalidated.push_back(user.to_string());
    co_return;
  }
  Task<std::expected<std::size_t, GeneralError>> fetch_user_devices(std::shared_ptr<ferrule::client::Client>,
                                                                    std::vector<Jid> users) override {
    for (const auto& user : users) fetched.push_back(user.to_string());
    if (fail) co_return std::unexpected(GeneralError::msg("usync refused"));
    co_return users.size();
  }
  std::vector<std::string> invalidated;
  std::vector<std::string> fetched;
  bool fail = false;
};

InfoPtr rt_info(std::string_view sender, bool offline, std::chrono::system_clock::time_point at) {
  auto info = std::make_shared<ferrule::message::MessageInfo>();
  info->id = "U1";
  info->source.sender = Jid::parse(sender).value();
  info->source.chat = info->source.sender.to_bare();
  info->offline = offline;
  info->timestamp = at;
  return info;
}

class ReceiveTasksTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    ASSERT_TRUE(client_->install_lifecycle_services(services_));
  }
  std::shared_ptr<RtServices> services_ = std::make_shared<RtServices>();
};

TEST_F(ReceiveTasksTest, UnknownDeviceWhileLiveSyncsOnceAndLeavesTheSetAfterwards) {
  testkit::support::LogCapture log("ferrule::usync");
  ferrule::ferrobase::support::logger_for("ferrule::usync")->set_level(spdlog::level::debug);
  const auto info = rt_info("15550001111:3@u.zaravuzu.net", false, clock_.system_now());
  queue_sender_device_sync(client_, *info);
  queue_sender_device_sync(client_, *info);
  EXPECT_EQ(client_->device_sync_queue().size(), 1u);
  settle();
  EXPECT_TRUE(services_->invalidated.empty()) << "the stored list stays until the answer replaces it";
  EXPECT_EQ(services_->fetched, std::vector<std::string>{"15550001111@u.zaravuzu.net"});
  EXPECT_EQ(client_->device_sync_queue().size(), 0u);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Triggering immediate device sync") != std::string::npos; }),
            1);
}

TEST_F(ReceiveTasksTest, UnknownDeviceFromTheOfflineQueueWaitsForTheBacklogsEnd) {
  const auto info = rt_info("15550001111:3@u.zaravuzu.net", true, clock_.system_now());
  queue_sender_device_sync(client_, *info);
  settle();
  EXPECT_TRUE(services_->fetched.empty());
  EXPECT_EQ(client_->device_sync_queue().take_all(), std::vector<Jid>{Jid::parse("15550001111@u.zaravuzu.net").value()});
}

TEST_F(ReceiveTasksTest, FailedSyncIsWarnedAndTheNextUnknownDeviceTriesAgain) {
  testkit::support::LogCapture log("ferrule::usync");
  services_->fail = true;
  queue_device_sync(client_, Jid::parse("15550001111:3@u.zaravuzu.net").value(), false);
  settle();
  EXPECT_THAT(log.lines(), Contains(::testing::AllOf(HasSubstr("warning Immediate device sync failed for "),
                                                    HasSubstr(": usync refused"))));
  EXPECT_EQ(client_->device_sync_queue().size(), 0u);
  services_->fail = false;
  queue_device_sync(client_, Jid::parse("15550001111:4@u.zaravuzu.net").value(), false);
  settle();
  EXPECT_EQ(services_->fetched.size(), 2u);
}

/// What the fake placeholder services saw.
struct RtUnavailable {
  int resend_requests = 0;
  bool resend_result = true;
  int acks = 0;
};

UnavailableServices rt_unavailable_services(const std::shared_ptr<RtUnavailable>& seen) {
  UnavailableServices services;
  services.request_placeholder_resend = [seen](ClientPtr, InfoPtr) -> Task<bool> {
    ++seen->resend_requests;
    co_return seen->resend_result;
  };
  services.send_transport_ack = [seen](ClientPtr, StanzaPtr) -> Task<void> {
    ++seen->acks;
    co_return;
  };
  return services;
}

TEST_F(ReceiveTasksTest, UnavailablePlaceholderAnswers) {
  struct Case {
    std::string name;
    bool unrecoverable;
    bool status;
    bool resend_result;
    int resend_requests;
    int acks;
  };
  const std::vector<Case> cases = {
      {"view once: acknowledged without asking the phone", true, false, true, 0, 1},
      {"unknown, phone asked", false, false, true, 1, 1},
      {"unknown, request failed: left for redelivery", false, false, false, 1, 0},
      {"status, recoverable: asked, never acknowledged", false, true, true, 1, 0},
      {"status, unrecoverable: never acknowledged", true, true, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<RtUnavailable>();
    seen->resend_result = c.resend_result;
    const bool started = spawn_unavailable_message_task(
        client_, rt_info("15550001111@u.zaravuzu.net", false, clock_.system_now()),
        std::make_shared<const ferrule::ferrobase::binary::Node>(), c.unrecoverable, c.status,
        rt_unavailable_services(seen));
    EXPECT_TRUE(started);
    settle();
    EXPECT_EQ(seen->resend_requests, c.resend_requests);
    EXPECT_EQ(seen->acks, c.acks);
    EXPECT_EQ(client_->flush_scope()->pending(), 0u) << "the task gives its share back";
  }
}

TEST_F(ReceiveTasksTest, DefaultResendSkipsMessagesPastTheAgeLimitAndFailsOthers) {
  const auto now = clock_.system_now();
  const auto old_info = rt_info("15550001111@u.zaravuzu.net", false, now - std::chrono::seconds(1'209'601));
  EXPECT_TRUE(wait(placeholder_resend_unavailable(client_, old_info)));
  const auto recent = rt_info("15550001111@u.zaravuzu.net", false, now - std::chrono::seconds(1'209'600));
  EXPECT_FALSE(wait(placeholder_resend_unavailable(client_, recent)));
}

TEST_F(ReceiveTasksTest, NoUnavailableTaskStartsWhileTheFlushScopeIsClosed) {
  auto seen = std::make_shared<RtUnavailable>();
  client_->flush_scope()->close();
  EXPECT_FALSE(spawn_unavailable_message_task(client_, rt_info("15550001111@u.zaravuzu.net", false, clock_.system_now()),
                                              std::make_shared<const ferrule::ferrobase::binary::Node>(), true, false,
                                              rt_unavailable_services(seen)));
  settle();
  EXPECT_EQ(seen->acks, 0);
  client_->flush_scope()->reopen();
}

TEST_F(ReceiveTasksTest, CustomHandlerFailureIsLogged) {
  testkit::support::LogCapture log("ferrule::message::receive");
  auto handler = std::make_shared<const CustomEncHandler>(
      [](ClientPtr, ferrule::ferrobase::binary::Node, InfoPtr) -> Task<std::expected<void, GeneralError>> {
        co_return std::unexpected(GeneralError::msg("not today"));
      });
  wait(run_custom_enc_handler(handler, client_, ferrule::ferrobase::binary::Node{},
                              rt_info("15550001111@u.zaravuzu.net", false, clock_.system_now()), "x-enc"));
  EXPECT_THAT(log.lines(), Contains("warning Custom handler for enc type 'x-enc' failed: not today"));
  CustomEncHandlerTable table;
  EXPECT_TRUE(table.empty());
  table.set("x-enc", *handler);
  EXPECT_NE(table.find("x-enc"), nullptr);
  EXPECT_EQ(table.find("y-enc"), nullptr);
  table.remove("x-enc");
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace ferrule::message::receive::tasks
