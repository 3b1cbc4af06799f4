#include "src/main/notification_handoff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "framework/shell/waker.h"
#include "src/main/single_instance.h"
#include "src/notify/activation.h"

namespace orvo::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NotificationHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = fs::temp_directory_path() / ("orvo-handoff-n-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(run_);
  }
  void TearDown() override {
    notify::set_activation_handler([](notify::ToastActivation) {});
    fs::remove_all(run_);
  }
  fs::path run_;
};

TEST_F(NotificationHandoff, HandsEveryAnswerToTheRunningCopyThenEnds) {
  const framework::shell::Waker waker;
  auto claim = claim_single_instance(run_, waker, "show");
  auto* primary = std::get_if<Primary>(&claim);
  ASSERT_NE(primary, nullptr);

  // One answer arrived before the hand-off began, one arrives during it.
  notify::deliver_activation({"open", "1", "a@u.zaravuzu.net", "m1", std::nullopt});
  std::thread later([] {
    std::this_thread::sleep_for(50ms);
    notify::deliver_activation({"reply", "1", "b@u.zaravuzu.net", "m2", std::string("ok")});
  });
  HandoffSettings settings;
  settings.first_wait = 2000ms;
  settings.later_wait = 500ms;
  settings.ensure_activator = [] { return true; };
  run_notification_handoff(run_, settings);
  later.join();

  const auto requests = primary->queue->drain();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(std::get<launch::Notification>(requests[0]).answer.chat, "a@u.zaravuzu.net");
  EXPECT_EQ(std::get<launch::Notification>(requests[1]).answer.text, "ok");
}

TEST_F(NotificationHandoff, EndsAtOnceWithoutAnActivatorAndReportsFailedSends) {
  HandoffSettings unavailable;
  unavailable.ensure_activator = [] { return false; };
  const auto started = std::chrono::steady_clock::now();
  run_notification_handoff(run_, unavailable);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  // No running copy: the send fails, is reported, and the hand-off goes on
  // until no answer comes.
  notify::set_activation_handler({});
  notify::deliver_activation({"open", "1", "c", "m", std::nullopt});
  HandoffSettings settings;
  settings.first_wait = 200ms;
  settings.later_wait = 50ms;
  settings.ensure_activator = [] { return true; };
  ::testing::internal::CaptureStderr();
  run_notification_handoff(run_, settings);
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Could not hand the notification to the running Orvo: ")) << err;
}

}  // namespace
}  // namespace orvo::main
