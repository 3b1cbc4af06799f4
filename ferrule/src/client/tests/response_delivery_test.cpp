// The answering side: <iq> answers and <ack>s handed to their waiters by
// kind, nack warnings, the AckReceived event, the LID refresh an ack asks
// for, the participant-hash check with its abortable repair, the call
// identity an answer carries, and the group-repair watch.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"
#include "ferrule/src/events/event_bus.h"

namespace ferrule::client::test {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::runtime::OneShotSender;
using LogCapture = DebugLogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// Keeps every event it is handed.
class DeliveryRecorder final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override { events.push_back(std::move(event)); }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::none().with(ferrule::events::kAckReceivedBit);
  }
  std::vector<ferrule::events::SharedClientEvent> events;
};

NodePtr shared(Node node) { return std::make_shared<const Node>(std::move(node)); }

PhashCheckData check_data(std::string expected) {
  PhashCheckData data;
  data.participants = {"alice@u.zaravuzu.net"};
  data.chat = *Jid::parse("g1@g.zaravuzu.net");
  data.expected_phash = std::move(expected);
  return data;
}

class ResponseDeliveryTest : public ClientFixture {
 protected:
  void SetUp() override {
    client_ = Client::create({.runtime = runtime_, .id_prefix_bytes = std::array<std::uint8_t, 2>{17, 3}, .events = bus_});
    static_cast<void>(bus_->subscribe(recorder_, ferrule::events::InterestMask::none().with(
                                                     ferrule::events::kAckReceivedBit)));
    AnswerHooks hooks;
    hooks.phash_repair = [this](std::shared_ptr<Client>, PhashRepairRequest request) -> Task<void> {
      return repair(std::move(request));
    };
    hooks.refresh_lid = [this](std::shared_ptr<Client>, Jid jid) -> Task<void> { return refresh(std::move(jid)); };
    hooks.group_repair_watch = [this](std::shared_ptr<Client>, GroupRepairWatch watch) -> Task<void> {
      return run_watch(std::move(watch));
    };
    client_->set_answer_hooks(std::move(hooks));
    ClientFixture::SetUp();
  }

  /// A repair that records itself and waits until the connection's signal
  /// or an abort ends it.
  Task<void> repair(PhashRepairRequest request) {
    repairs_started_.push_back(request.server_phash);
    const auto stop = request.stop_signal;
    // An abort cancels this wait; the repair stops there.
    const auto outcome = co_await stop->cancelled();
    if (outcome == ferrule::ferrobase::support::WaitOutcome::Cancelled) co_return;
    repairs_finished_.push_back(request.server_phash);
  }
  Task<void> refresh(Jid jid) {
    refreshed_.push_back(jid.to_string());
    co_return;
  }
  Task<void> run_watch(GroupRepairWatch watch) {
    watches_.push_back(watch.key.message_id);
    co_return;
  }

  void insert(std::string id, ResponseWaiter waiter) {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    static_cast<void>(client_->waiter_table()->waiters.insert(std::move(id), std::move(waiter)));
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<DeliveryRecorder> recorder_ = std::make_shared<DeliveryRecorder>();
  std::vector<std::string> repairs_started_;
  std::vector<std::string> repairs_finished_;
  std::vector<std::string> refreshed_;
  std::vector<std::string> watches_;
};

TEST_F(ResponseDeliveryTest, AckWithoutAttributesLooksNothingUp) {
  LogCapture log("Client/Ack");
  EXPECT_FALSE(client_->deliver_ack(shared(NodeBuilder("ack").build())));
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_THAT(recorder_->events, IsEmpty());
}

struct NackCase {
  const char* name;
  std::optional<std::string> id;
  std::string error;
  std::string line;
};

class NackTest : public ResponseDeliveryTest, public ::testing::WithParamInterface<NackCase> {};

TEST_P(NackTest, WarnsAndStillDeliversLikeAnyAck) {
  const auto& c = GetParam();
  auto builder = NodeBuilder("ack").attr("error", c.error).attr("class", "message");
  if (c.id) builder = std::move(builder).attr("id", *c.id);
  LogCapture log("Client/Ack");
  static_cast<void>(client_->deliver_ack(shared(std::move(builder).build())));
  EXPECT_THAT(log.lines(), Contains("warning " + c.line));
  if (!c.id) {
    EXPECT_THAT(recorder_->events, IsEmpty()) << "no id, no event";
    return;
  }
  ASSERT_EQ(recorder_->events.size(), 1u);
  const auto& event = std::get<ferrule::events::AckReceived>(*recorder_->events[0]);
  EXPECT_EQ(event.id, *c.id);
  EXPECT_EQ(event.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, NackTest,
    ::testing::Values(
        NackCase{"missing_tc_token_without_id", std::nullopt, "463",
                 "Received 463 (MissingTcToken) nack for msg None. The recipient requires a valid tctoken or cstoken. "
                 "This may indicate a reachout timelock on the account."},
        NackCase{"smax_invalid", "m1", "479",
                 "Received 479 (SmaxInvalid) nack for msg Some(\"m1\"). A stanza field has an incorrect format (e.g. "
                 "wrong JID format or content type)."},
        NackCase{"generic", "m2", "500",
                 "Received 500 nack for msg Some(\"m2\"); the message was likely not delivered (e.g. 400 = malformed "
                 "stanza, 404 = recipient not found, 503 = service unavailable)."}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct StampCase {
  const char* text;
  std::optional<std::int64_t> seconds;
};

class AckStampTest : public ResponseDeliveryTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(AckStampTest, EventFieldsFromTheAck) {
  static_cast<void>(client_->deliver_ack(shared(NodeBuilder("ack")
                                                    .attr("id", "m1")
                                                    .attr("class", "receipt")
                                                    .attr("from", "alice@u.zaravuzu.net")
                                                    .attr("t", GetParam().text)
                                                    .build())));
  ASSERT_EQ(recorder_->events.size(), 1u);
  const auto& event = std::get<ferrule::events::AckReceived>(*recorder_->events[0]);
  EXPECT_EQ(event.ack_class, "receipt");
  EXPECT_EQ(event.from.to_string(), "alice@u.zaravuzu.net");
  EXPECT_EQ(event.timestamp, GetParam().seconds);
  EXPECT_FALSE(event.error);
}

INSTANTIATE_TEST_SUITE_P(Stamps, AckStampTest,
                         ::testing::Values(StampCase{"1700000000", 1700000000}, StampCase{"+42", 42},
                                           StampCase{"-5", -5}, StampCase{"99999999999999999999", std::nullopt},
                                           StampCase{"12x", std::nullopt}, StampCase{"", std::nullopt},
                                           StampCase{"+-1", std::nullopt}));

TEST_F(ResponseDeliveryTest, NodeWaiterGetsItsAckAndAGoneReceiverIsOneWarning) {
  auto [sender, receiver] = ferrule::ferrobase::runtime::make_one_shot<NodePtr>(io_.get_executor());
  insert("m1", ResponseWaiter::response(std::move(sender)));
  const auto ack = shared(NodeBuilder("ack").attr("id", "m1").build());
  EXPECT_TRUE(client_->deliver_ack(ack));
  auto got = receiver.take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->get(), ack.get()) << "the shared node itself, not a copy";

  {
    auto [gone_sender, gone_receiver] = ferrule::ferrobase::runtime::make_one_shot<NodePtr>(io_.get_executor());
    insert("m2", ResponseWaiter::response(std::move(gone_sender)));
  }
  LogCapture log("Client/Ack");
  EXPECT_TRUE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "m2").build())));
  EXPECT_THAT(log.lines(), ElementsAre("warning Failed to send ACK response to waiter for ID Some(String(\"m2\")). "
                                       "Receiver was likely dropped."));
}

TEST_F(ResponseDeliveryTest, AckMeetingAStreamingWaiterDropsIt) {
  bool called = false;
  insert("s1", ResponseWaiter::streaming([&](StreamedIqPayload, bool) { called = true; }));
  LogCapture log("Client/IQ");
  EXPECT_TRUE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "s1").build())));
  EXPECT_THAT(log.lines(), ElementsAre("warning ack id collided with a pending streaming IQ waiter; dropping the waiter"));
  EXPECT_FALSE(called);
  EXPECT_FALSE(client_->deliver_iq_response(answer("s1", "result"))) << "the later answer goes to the router";
  EXPECT_EQ(client_->waiter_table()->waiters.streaming_count(), 0u);
}

TEST_F(ResponseDeliveryTest, IqMeetingAPhashWaiterDropsTheCheck) {
  insert("p1", ResponseWaiter::phash(check_data("expected")));
  LogCapture log("Client/IQ");
  EXPECT_TRUE(client_->deliver_iq_response(answer("p1", "result")));
  EXPECT_THAT(log.lines(), ElementsAre("warning IQ id collided with a pending phash waiter; dropping the phash check"));
  EXPECT_FALSE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "p1").attr("phash", "other").build())));
  settle();
  EXPECT_THAT(repairs_started_, IsEmpty()) << "the check never runs for that message";
}

TEST_F(ResponseDeliveryTest, StreamingWaiterGetsTheWholeIq) {
  NodePtr got;
  std::optional<bool> complete;
  insert("s2", ResponseWaiter::streaming([&](StreamedIqPayload payload, bool whole) {
           complete = whole;
           if (auto* node = std::get_if<NodePtr>(&payload)) got = std::move(*node);
         }));
  const auto reply = answer("s2", "result");
  EXPECT_TRUE(client_->deliver_iq_response(reply));
  EXPECT_EQ(got.get(), reply.get());
  EXPECT_EQ(complete, std::optional<bool>(true)) << "the whole node comes with the complete flag set";
  EXPECT_FALSE(client_->deliver_iq_response(shared(NodeBuilder("iq").attr("type", "result").build()))) << "no id";
}

struct LidCase {
  const char* name;
  Node ack;
  std::vector<std::string> refreshed;
};

class LidRefreshTest : public ResponseDeliveryTest, public ::testing::WithParamInterface<LidCase> {};

TEST_P(LidRefreshTest, OnlyAnExactTrueWithASenderRefreshes) {
  static_cast<void>(client_->deliver_ack(shared(GetParam().ack)));
  settle();
  EXPECT_EQ(refreshed_, GetParam().refreshed);
}

INSTANTIATE_TEST_SUITE_P(
    Acks, LidRefreshTest,
    ::testing::Values(LidCase{"true_with_from",
                              NodeBuilder("ack").attr("id", "a").attr("refresh_lid", "true")
                                  .attr("from", "alice@u.zaravuzu.net").build(),
                              {"alice@u.zaravuzu.net"}},
                      LidCase{"true_without_from", NodeBuilder("ack").attr("id", "a").attr("refresh_lid", "true").build(),
                              {}},
                      LidCase{"not_exactly_true",
                              NodeBuilder("ack").attr("id", "a").attr("refresh_lid", "TRUE")
                                  .attr("from", "alice@u.zaravuzu.net").build(),
                              {}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(ResponseDeliveryTest, EqualPhashStartsNothing) {
  insert("m1", ResponseWaiter::generation_phash(check_data("h1"), client_->connection_generation()));
  EXPECT_TRUE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "m1").attr("phash", "h1").build())));
  insert("m2", ResponseWaiter::phash(check_data("h1")));
  EXPECT_TRUE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "m2").build()))) << "no phash reported";
  settle();
  EXPECT_THAT(repairs_started_, IsEmpty());
  EXPECT_EQ(client_->phash_repairs()->size(), 0u);
}

TEST_F(ResponseDeliveryTest, SecondMismatchForTheSameMessageAbortsTheFirstRepair) {
  const auto generation = client_->connection_generation();
  insert("m1", ResponseWaiter::generation_phash(check_data("h1"), generation));
  EXPECT_TRUE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "m1").attr("phash", "h2").build())));
  settle();
  ASSERT_THAT(repairs_started_, ElementsAre("h2"));
  insert("m1", ResponseWaiter::generation_phash(check_data("h1"), generation));
  EXPECT_TRUE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "m1").attr("phash", "h3").build())));
  settle();
  EXPECT_THAT(repairs_started_, ElementsAre("h2", "h3"));
  EXPECT_THAT(repairs_finished_, IsEmpty()) << "the aborted repair stopped where it waited";
  EXPECT_EQ(client_->phash_repairs()->size(), 1u) << "the second repair holds the key";
}

TEST_F(ResponseDeliveryTest, GenerationPhashOfAnEarlierConnectionRepairsNothing) {
  insert("m1", ResponseWaiter::generation_phash(check_data("h1"), client_->connection_generation()));
  static_cast<void>(client_->advance_generation());  // a reconnect
  EXPECT_TRUE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "m1").attr("phash", "h2").build())));
  settle();
  EXPECT_THAT(repairs_started_, IsEmpty());
}

TEST_F(ResponseDeliveryTest, PhashWaiterWithoutContextRepairsWithoutAKey) {
  insert("m1", ResponseWaiter::phash(check_data("h1")));
  EXPECT_TRUE(client_->deliver_ack(shared(NodeBuilder("ack").attr("id", "m1").attr("phash", "h2").build())));
  settle();
  EXPECT_THAT(repairs_started_, ElementsAre("h2"));
  EXPECT_EQ(client_->phash_repairs()->size(), 0u) << "no ack id was read: nothing to abort it by";
}

TEST_F(ResponseDeliveryTest, CallIdentityOfAnAnswerIsKeptAlone) {
  AnswerHooks hooks;
  hooks.call_identity_of = [](const Node& node) -> std::expected<std::optional<std::string>, std::string> {
    const auto value = node.attr_str("call");
    if (!value) return std::optional<std::string>();
    return std::optional<std::string>(value->str());
  };
  client_->set_answer_hooks(std::move(hooks));
  {
    const std::lock_guard lock(client_->call_identity_mutex());
    client_->call_identity_tracker().insert("old-call");
    client_->call_identity_tracker().insert("new-call");
  }
  auto [sender, receiver] = ferrule::ferrobase::runtime::make_one_shot<NodePtr>(io_.get_executor());
  insert("q1", ResponseWaiter::response(std::move(sender)));
  EXPECT_TRUE(client_->deliver_iq_response(
      shared(NodeBuilder("iq").attr("id", "q1").attr("type", "result").attr("call", "new-call").build())));
  const std::lock_guard lock(client_->call_identity_mutex());
  EXPECT_EQ(client_->call_identity_tracker().current(), "new-call");
  EXPECT_FALSE(client_->call_identity_tracker().contains("old-call"));
  EXPECT_TRUE(client_->call_identity_tracker().contains("new-call"));
}

TEST_F(ResponseDeliveryTest, GroupRepairWatchRunsOncePerKeyAndConnection) {
  const auto chat = *Jid::parse("g1@g.zaravuzu.net");
  client_->register_send_waiter("m1", [](NodePtr) {});
  client_->start_group_repair_watch(chat, "m1");
  client_->start_group_repair_watch(chat, "m1");
  settle();
  EXPECT_THAT(watches_, ElementsAre("m1"));
  EXPECT_EQ(registered(), 0u) << "the message's waiter was dropped";
  static_cast<void>(client_->advance_generation());
  client_->start_group_repair_watch(chat, "m1");
  settle();
  EXPECT_THAT(watches_, ElementsAre("m1", "m1")) << "a new connection, a new key";
}

}  // namespace
}  // namespace ferrule::client::test
