#include "src/main/single_instance.h"

#include <gtest/gtest.h>

#include "framework/shell/waker.h"
#include "testkit/support/temp_dir.h"

namespace orvo::main {
namespace {

namespace fs = std::filesystem;
const std::string kJid = "4915123456@u.zaravuzu.net";

TEST(LaunchGrammar, AcceptsExactlyTheKnownRequests) {
  EXPECT_EQ(parse_launch_request("show"), LaunchRequest{launch::Show{}});
  EXPECT_EQ(parse_launch_request("ping"), LaunchRequest{launch::Ping{}});
  EXPECT_EQ(parse_launch_request("reload-themes"), LaunchRequest{launch::ReloadThemes{}});
  EXPECT_EQ(parse_launch_request("open " + kJid), (LaunchRequest{launch::Open{kJid, std::nullopt}}));
  EXPECT_EQ(parse_launch_request("open " + kJid + "\thi%20you"), (LaunchRequest{launch::Open{kJid, "hi you"}}));
  EXPECT_EQ(parse_launch_request("open " + kJid + "\t%20"), (LaunchRequest{launch::Open{kJid, std::nullopt}}));
  EXPECT_EQ(parse_launch_request("share two%20words"), (LaunchRequest{launch::Share{"two words"}}));
  const auto notification = parse_launch_request("notification action=open&account=1&chat=c&message=m");
  ASSERT_TRUE(notification);
  EXPECT_EQ(std::get<launch::Notification>(*notification).answer.chat, "c");
  for (const std::string declined : {"SHOW", "show ", "open ", "open 123@lid", "open abc@u.zaravuzu.net",
                                     "share %20", "share ", "notification bogus", "quit", ""}) {
    EXPECT_EQ(parse_launch_request(declined), std::nullopt) << declined;
  }
}

TEST(LaunchQueue, DrainsInArrivalOrder) {
  LaunchQueue queue;
  queue.push(launch::Show{});
  queue.push(launch::Ping{});
  const auto drained = queue.drain();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<launch::Show>(drained[0]));
  EXPECT_TRUE(queue.drain().empty());
}

TEST(SingleInstance, ALaterClaimQueuesItsRequestAndWakes) {
  const testkit::support::TempDir dir("orvo-claim");
  const auto run = dir / "run";
  const framework::shell::Waker waker;
  auto first = claim_single_instance(run, waker, "show");
  auto* primary = std::get_if<Primary>(&first);
  ASSERT_NE(primary, nullptr);
  ASSERT_TRUE(primary->lock);

  EXPECT_TRUE(std::holds_alternative<HandedOver>(claim_single_instance(run, waker, "share hello")));
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(claim_single_instance(run, waker, "share %20")));
  EXPECT_TRUE(send_to_running_copy(run, "reload-themes"));
  const auto declined = send_to_running_copy(run, "bogus");
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().text, "the running copy declined the request");

  const auto requests = primary->queue->drain();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (LaunchRequest{launch::Share{"hello"}}));
  EXPECT_EQ(requests[1], LaunchRequest{launch::ReloadThemes{}});
  // The accepted requests woke the interface: the next wait returns at once.
  EXPECT_TRUE(waker.wait(std::chrono::nanoseconds(0)));
  primary->lock.reset();
  EXPECT_FALSE(fs::exists(run / "instance.key")) << "the running copy took its key file along";
}

TEST(SingleInstance, SendingWithoutARunningCopyReportsThatNothingRuns) {
  const testkit::support::TempDir dir("orvo-none");
  const auto run = dir / "run";
  const auto sent = send_to_running_copy(run, "reload-themes");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, framework::instance::Errc::not_running);
  EXPECT_EQ(sent.error().code, std::errc::connection_refused);
}

}  // namespace
}  // namespace orvo::main
