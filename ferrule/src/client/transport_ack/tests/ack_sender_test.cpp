// Transport acks in the background: the ack's form, the bound on acks in
// flight (back-pressure, not loss), the flush that waits for them, the
// refusal while disconnecting, and which failures are reported.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/event.h"
#include "ferrule/ferrobase/src/socket/send_error.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/client/transport_ack/ack_sender.h"
#include "ferrule/src/flush_scope/flush_scope.h"
#include "ferrule/ferrobase/binary/src/decoder.h"

namespace ferrule::client::transport_ack::test {
namespace {

using namespace std::chrono_literals;
using ferrule::client::test::ClientFixture;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::socket::EncryptSendError;
using ferrule::ferrobase::socket::EncryptSendErrorKind;
using LogCapture = ferrule::client::test::DebugLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;

/// A connection whose writes wait until the test opens the gate.
class GatedSink final : public FrameSink {
 public:
  explicit GatedSink(asio::any_io_executor executor)
      : gate_(std::make_shared<ferrule::ferrobase::runtime::Event>(executor)) {}
  Task<std::expected<void, ClientError>> send_frame(SharedBytes plaintext) override {
    ++started;
    const auto gate = gate_;
    std::ignore = co_await gate->wait();
    frames.push_back(plaintext);
    if (fail_with) co_return std::unexpected(*fail_with);
    co_return std::expected<void, ClientError>{};
  }
  void open() { gate_->fire(); }

  int started = 0;
  std::vector<SharedBytes> frames;
  std::optional<ClientError> fail_with;

 private:
  std::shared_ptr<ferrule::ferrobase::runtime::Event> gate_;
};

/// A frame as the client writes it: the format byte 0, then `text` in
/// place of a marshalled node.
SharedBytes frame_of(const std::string& text) {
  std::vector<std::uint8_t> bytes{0};
  bytes.insert(bytes.end(), text.begin(), text.end());
  return SharedBytes(std::move(bytes));
}

class AckSenderTest : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    client_->attach_connection(gated_);
  }
  std::shared_ptr<GatedSink> gated_ = std::make_shared<GatedSink>(io_.get_executor());
};

TEST_F(AckSenderTest, FullSenderMakesTheSubmitterWaitAndLosesNothing) {
  const auto acks = AckSender::create(client_, 2);
  auto first = start(acks->submit_frame(frame_of("a")));
  auto second = start(acks->submit_frame(frame_of("b")));
  auto third = start(acks->submit_frame(frame_of("c")));
  settle();
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_TRUE(**first && **second);
  EXPECT_FALSE(third->has_value()) << "the third waits for a free slot";
  EXPECT_EQ(acks->in_flight(), 2u);
  EXPECT_EQ(acks->waiting(), 1u);
  EXPECT_EQ(gated_->started, 2);
  gated_->open();
  settle();
  ASSERT_TRUE(third->has_value());
  EXPECT_TRUE(**third);
  EXPECT_EQ(gated_->frames.size(), 3u) << "every ack was written";
  EXPECT_EQ(acks->in_flight(), 0u);
}

TEST_F(AckSenderTest, FlushWaitsForTheAcksInFlight) {
  const auto acks = AckSender::create(client_);
  auto submitted = start(acks->submit_stanza(std::make_shared<const Node>(
      NodeBuilder("receipt").attr("id", "r1").attr("from", "alice@u.zaravuzu.net").build())));
  settle();
  ASSERT_TRUE(submitted->has_value() && **submitted);
  client_->flush_scope()->close();
  auto flushed = start(ferrule::flush_scope::flush(client_->flush_scope(), runtime_, clock_, 5s));
  settle();
  EXPECT_FALSE(flushed->has_value()) << "the ack is still being written";
  gated_->open();
  settle();
  ASSERT_TRUE(flushed->has_value());
  EXPECT_EQ((*flushed)->pending, 0u);
}

TEST_F(AckSenderTest, DisconnectingClientRefusesAcksWithALogLine) {
  const auto acks = AckSender::create(client_);
  client_->flush_scope()->close();
  LogCapture log("ferrule::client::node_io");
  auto refused = start(acks->submit_frame(frame_of("late")));
  settle();
  ASSERT_TRUE(refused->has_value());
  EXPECT_FALSE(**refused);
  EXPECT_THAT(log.lines(), Contains("warning Transport ack not sent: the client is disconnecting"));
  EXPECT_EQ(gated_->started, 0);
}

struct FailureCase {
  const char* name;
  EncryptSendErrorKind kind;
  bool reported;
};

class AckFailureTest : public AckSenderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AckFailureTest, OnlyFailuresThatAreNotAGoneConnectionAreReported) {
  gated_->fail_with = ClientError::encrypt_send(EncryptSendError(GetParam().kind, {.text = "x"}));
  gated_->open();
  const auto acks = AckSender::create(client_);
  LogCapture log("ferrule::client::node_io");
  auto done = start(acks->submit_frame(frame_of("a")));
  settle();
  ASSERT_TRUE(done->has_value());
  const bool warned = std::ranges::any_of(log.lines(), [](const std::string& line) {
    return line.starts_with("warning Failed to send node transport ack: ");
  });
  EXPECT_EQ(warned, GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AckFailureTest,
                         ::testing::Values(FailureCase{"crypto", EncryptSendErrorKind::Crypto, true},
                                           FailureCase{"framing", EncryptSendErrorKind::Framing, true},
                                           FailureCase{"channel_closed", EncryptSendErrorKind::ChannelClosed,
                                                       false},
                                           FailureCase{"transport", EncryptSendErrorKind::Transport, false},
                                           FailureCase{"poisoned", EncryptSendErrorKind::Poisoned, false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });


/// `task` as one with a value, so the fixture can record its end.
Task<bool> finished(Task<void> task) {
  co_await std::move(task);
  co_return true;
}

NodePtr receipt(const std::string& id) {
  return std::make_shared<const Node>(
      NodeBuilder("receipt").attr("id", id).attr("from", "alice@u.zaravuzu.net").attr("type", "read").build());
}

TEST_F(AckSenderTest, QueuedAcksAreAllWrittenInOrder) {
  gated_->open();
  for (int i = 0; i < 6; ++i) {
    auto queued = start(finished(client_->send_ack_for(receipt("r" + std::to_string(i)))));
    settle();
    ASSERT_TRUE(queued->has_value());
  }
  ASSERT_EQ(gated_->frames.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const auto node = ferrule::ferrobase::binary::unmarshal_ref(gated_->frames[i].span().subspan(1));
    ASSERT_TRUE(node.has_value());
    const auto owned = node->to_owned();
    EXPECT_EQ(owned.tag.view(), "ack");
    EXPECT_EQ(owned.attr_str("id")->str(), "r" + std::to_string(i));
    EXPECT_FALSE(owned.attr_str("participant"));
  }
}

struct DownCase {
  const char* name;
  bool expected_disconnect;
  bool connected;
};

class AckWhileDownTest : public AckSenderTest, public ::testing::WithParamInterface<DownCase> {};

TEST_P(AckWhileDownTest, AcksOfAConnectionThatIsGoingAreDroppedQuietly) {
  gated_->open();
  client_->set_expected_disconnect(GetParam().expected_disconnect);
  client_->set_connected(GetParam().connected);
  LogCapture log("ferrule::client::node_io");
  auto queued = start(finished(client_->send_ack_for(receipt("r1"))));
  settle();
  ASSERT_TRUE(queued->has_value());
  EXPECT_EQ(gated_->started, 0) << "nothing is written, now or later";
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(client_->flush_scope()->pending(), 0u) << "the ack's share was given back";
}

INSTANTIATE_TEST_SUITE_P(States, AckWhileDownTest,
                         ::testing::Values(DownCase{"ending_on_purpose", true, true},
                                           DownCase{"not_connected", false, false}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(AckSenderTest, DirectAcksAreWrittenBeforeTheCallReturns) {
  client_->set_direct_acks(true);
  auto sent = start(finished(client_->send_ack_for(receipt("r1"))));
  settle();
  EXPECT_FALSE(sent->has_value()) << "the caller waits for the write";
  EXPECT_EQ(gated_->started, 1);
  gated_->open();
  settle();
  EXPECT_TRUE(sent->has_value());
  EXPECT_EQ(gated_->frames.size(), 1u);
}

TEST_F(AckSenderTest, AnAckThatCannotBeBuiltIsLoggedAndSkipped) {
  gated_->open();
  client_->set_direct_acks(true);
  LogCapture log("ferrule::client::node_io");
  auto sent = start(client_->send_ack_now(
      std::make_shared<const Node>(NodeBuilder("message").attr("id", "m1").attr("from", "alice@u.zaravuzu.net").build())));
  settle();
  ASSERT_TRUE(sent->has_value());
  EXPECT_TRUE(sent->value().has_value()) << "not an error of the connection";
  EXPECT_THAT(log.lines(), ElementsAre("warning Failed to encode ack: own phone-number JID is not known yet"));
  EXPECT_EQ(gated_->started, 0);
}

TEST(AckSenderLifetimeTest, TheSenderDoesNotKeepItsClientAlive) {
  asio::io_context io;
  ferrule::ferrobase::support::ManualClock clock;
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock, io.get_executor());
  auto client = Client::create({.runtime = runtime});
  client->attach_connection(std::make_shared<ferrule::client::test::RecordingSink>());
  asio::co_spawn(io, client->send_ack_for(receipt("r1")), ferrule::ferrobase::support::log_stray_exception{"ack"});
  io.run();
  const std::weak_ptr<Client> weak = client;
  client->disconnect();
  client.reset();
  io.restart();
  io.run();
  EXPECT_TRUE(weak.expired()) << "no cycle between the client and its ack sender";
}

}  // namespace
}  // namespace ferrule::client::transport_ack::test
