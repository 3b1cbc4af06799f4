// Tests of the message loop over an in-memory connection: start-up, frames
// cut across chunks, the end of the loop for each way a connection ends,
// and the bound on stanzas processed in tasks of their own.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/tests/message_loop_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::test {
namespace {

using ::testing::HasSubstr;

/// The error text of an outcome, or empty when it is not an error.
std::string error_text(const MessageLoopOutcome& outcome) {
  const auto* error = std::get_if<MessageLoopError>(&outcome);
  return error == nullptr ? std::string() : error->message();
}

Node ib(std::string id) { return NodeBuilder("ib").attr("id", std::move(id)).build(); }

class MessageLoopTest : public MessageLoopFixture {};

TEST_F(MessageLoopTest, WithoutReceiverTheLoopCannotStart) {
  static_cast<void>(client_->take_transport_events());
  const auto outcome = start(client_->run_message_loop());
  settle();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(error_text(**outcome), "cannot start message loop: not connected");
}

TEST_F(MessageLoopTest, StopSignalSetBeforeStartEndsAtOnceAsExpected) {
  auto handler = handle("ib");
  ASSERT_TRUE(sender_.try_send(transport::DataReceived{SharedBytes(frame_of(ib("1")))}));
  client_->cancel_connection_tasks();
  const auto outcome = start(client_->run_message_loop());
  settle();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_TRUE(std::holds_alternative<ExpectedDisconnect>(**outcome));
  EXPECT_TRUE(handler->seen.empty()) << "no event is taken once the stop signal is set";
}

TEST_F(MessageLoopTest, FramesAreCutAcrossChunksAndCounted) {
  auto handler = handle("ib");
  const auto outcome = start(client_->run_message_loop());
  const auto frames_before = client_->connection_stats().frames_received.load();
  auto chunk = join({frame_of(ib("1")), frame_of(ib("2")), frame_of(ib("3"))});
  auto fourth = frame_of(ib("4"));
  const auto half = fourth.size() / 2;
  chunk.insert(chunk.end(), fourth.begin(), fourth.begin() + static_cast<std::ptrdiff_t>(half));
  const auto chunk_size = chunk.size();
  feed(transport::Connected{});
  feed_bytes(std::move(chunk));
  ASSERT_EQ(handler->seen.size(), 3U);
  EXPECT_EQ(client_->connection_stats().frames_received.load() - frames_before, 3U);
  EXPECT_GE(client_->connection_stats().bytes_received.load(), chunk_size);
  feed_bytes(noise::Bytes(fourth.begin() + static_cast<std::ptrdiff_t>(half), fourth.end()));
  ASSERT_EQ(handler->seen.size(), 4U);
  EXPECT_EQ(id_of(*handler->seen.back()), "4");
  EXPECT_FALSE(outcome->has_value());
}

TEST_F(MessageLoopTest, ExpectedDisconnectDuringAFrameStopsBeforeTheNextOne) {
  auto handler = handle("ib");
  handler->on_handle = [](Client& client) { client.set_expected_disconnect(true); };
  const auto outcome = start(client_->run_message_loop());
  feed_bytes(join({frame_of(ib("1")), frame_of(ib("2")), frame_of(ib("3"))}));
  ASSERT_TRUE(outcome->has_value());
  EXPECT_TRUE(std::holds_alternative<ExpectedDisconnect>(**outcome));
  EXPECT_EQ(handler->seen.size(), 1U);
}

TEST_F(MessageLoopTest, UndecryptableFrameCostsOnlyThatFrame) {
  testkit::support::LogCapture log("ferrule::client::node_io");
  auto handler = handle("ib");
  const auto outcome = start(client_->run_message_loop());
  auto forged = noise::framing::encode_frame(noise::Bytes(40, 0x07));
  ASSERT_TRUE(forged.has_value());
  feed_bytes(join({*forged, frame_of(ib("after"))}));
  ASSERT_EQ(handler->seen.size(), 1U);
  EXPECT_EQ(id_of(*handler->seen.front()), "after");
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("Failed to decrypt frame")));
  EXPECT_FALSE(outcome->has_value());
}

TEST_F(MessageLoopTest, ClosedEventChannelEndsWithItsError) {
  const auto outcome = start(client_->run_message_loop());
  sender_.close();
  settle();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(error_text(**outcome), "transport event channel closed");
}

struct CloseCase {
  const char* name;
  transport::DisconnectReason reason;
  bool expected_disconnect;
  /// "expected", "recycled", or the error text.
  std::string outcome;
};

class MessageLoopCloseTest : public MessageLoopFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(MessageLoopCloseTest, DisconnectReasonDecidesTheOutcome) {
  const auto& param = GetParam();
  const auto outcome = start(client_->run_message_loop());
  client_->set_expected_disconnect(param.expected_disconnect);
  feed(transport::Disconnected{param.reason});
  ASSERT_TRUE(outcome->has_value());
  const auto& got = **outcome;
  if (param.outcome == "expected") {
    EXPECT_TRUE(std::holds_alternative<ExpectedDisconnect>(got));
  } else if (param.outcome == "recycled") {
    ASSERT_TRUE(std::holds_alternative<RecycledStream>(got));
    EXPECT_EQ(std::get<RecycledStream>(got).reason, param.reason);
  } else {
    EXPECT_EQ(error_text(got), param.outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, MessageLoopCloseTest,
    ::testing::Values(
        CloseCase{"close_1000", transport::ServerClose{1000, "bye"}, false, "recycled"},
        CloseCase{"close_1001", transport::ServerClose{1001, ""}, false, "recycled"},
        CloseCase{"close_without_code", transport::ServerClose{std::nullopt, ""}, false, "recycled"},
        CloseCase{"stream_ended", transport::StreamEnded{}, false, "recycled"},
        CloseCase{"close_4000", transport::ServerClose{4000, "x"}, false,
                  "transport disconnected: server close frame (code 4000: x)"},
        CloseCase{"read_error", transport::ReadError{"reset"}, false, "transport disconnected: read error: reset"},
        CloseCase{"unknown", transport::UnknownReason{}, false, "transport disconnected: unknown"},
        CloseCase{"expected_read_error", transport::ReadError{"reset"}, true, "expected"},
        CloseCase{"expected_close_1000", transport::ServerClose{1000, ""}, true, "expected"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// [SECTION] stanzas processed in tasks of their own

TEST_F(MessageLoopTest, SpawnedStanzasWaitForAPermitAndTheLoopWaitsWithThem) {
  auto handler = handle("presence");
  auto inline_handler = handle("ib");
  const auto pool = client_->message_permits().snapshot().pool;
  std::vector<permits::Permit> held;
  while (auto permit = pool->try_acquire()) held.push_back(std::move(*permit));
  ASSERT_EQ(held.size(), permits::PermitPool::kMessagePermits);

  const auto outcome = start(client_->run_message_loop());
  feed_bytes(join({frame_of(NodeBuilder("presence").attr("id", "p1").build()), frame_of(ib("after"))}));
  EXPECT_TRUE(handler->seen.empty()) << "every permit is out: the stanza waits";
  EXPECT_TRUE(inline_handler->seen.empty()) << "and the loop waits with it";

  held.pop_back();
  settle();
  ASSERT_EQ(handler->seen.size(), 1U);
  ASSERT_EQ(inline_handler->seen.size(), 1U);
  EXPECT_EQ(pool->available(), 1U) << "the task gave its permit back";
  EXPECT_FALSE(outcome->has_value());
}

TEST_F(MessageLoopTest, StopWhileWaitingForAPermitEndsTheLoop) {
  auto handler = handle("presence");
  const auto pool = client_->message_permits().snapshot().pool;
  std::vector<permits::Permit> held;
  while (auto permit = pool->try_acquire()) held.push_back(std::move(*permit));
  const auto outcome = start(client_->run_message_loop());
  feed_bytes(frame_of(NodeBuilder("presence").attr("id", "p1").build()));
  ASSERT_FALSE(outcome->has_value());
  client_->cancel_connection_tasks();
  settle();
  ASSERT_TRUE(outcome->has_value());
  EXPECT_TRUE(std::holds_alternative<ExpectedDisconnect>(**outcome));
  EXPECT_TRUE(handler->seen.empty());
}

}  // namespace
}  // namespace ferrule::client::test
