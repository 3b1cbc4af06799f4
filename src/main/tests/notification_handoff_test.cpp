#include "src/main/notification_handoff.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "framework/shell/waker.h"
#include "src/main/single_instance.h"
#include "src/notify/activation.h"
#include "testkit/support/temp_dir.h"

namespace orvo::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NotificationHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    // No receiver: answers delivered now wait for the hand-off's handler.
    notify::set_activation_handler({});
  }
  void TearDown() override { notify::set_activation_handler([](notify::ToastActivation) {}); }
  const testkit::support::TempDir temp_{"orvo-handoff-n"};
  const fs::path run_ = temp_ / "run";  // made by the claim
};

TEST_F(NotificationHandoff, HandsEveryAnswerToTheRunningCopyThenEnds) {
  const framework::shell::Waker waker;
  auto claim = claim_single_instance(run_, waker, "show");
  auto* primary = std::get_if<Primary>(&claim);
  ASSERT_NE(primary, nullptr);

  // One answer arrived before the hand-off began; another arrives once the
  // running copy has taken the first (it wakes its interface for each).
  notify::deliver_activation({"open", "1", "a@u.zaravuzu.net", "m1", std::nullopt});
  std::thread later([&waker] {
    EXPECT_TRUE(waker.wait(30s));
    notify::deliver_activation({"reply", "1", "b@u.zaravuzu.net", "m2", std::string("ok")});
  });
  HandoffSettings settings;
  settings.first_wait = 30s;
  settings.later_wait = 2s;  // the end of the hand-off: no third answer comes
  settings.ensure_activator = [] { return true; };
  run_notification_handoff(run_, settings);
  later.join();

  const auto requests = primary->queue->drain();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(std::get<launch::Notification>(requests[0]).answer.chat, "a@u.zaravuzu.net");
  EXPECT_EQ(std::get<launch::Notification>(requests[1]).answer.text, "ok");
}

TEST_F(NotificationHandoff, EndsAtOnceWithoutAnActivatorAndReportsFailedSends) {
  // Without an activator no answer can come: the hand-off does not wait for
  // one (a wait would outlast the safety limit by far).
  HandoffSettings unavailable;
  unavailable.first_wait = std::chrono::hours(1);
  unavailable.ensure_activator = [] { return false; };
  auto ended = std::async(std::launch::async, [&] { run_notification_handoff(run_, unavailable); });
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);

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
