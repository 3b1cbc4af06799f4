// Tests of the client's IQ request path on an in-memory connection under a
// manual clock: ids, registration, answers and their classification, time
// limits, send failures, the end of the connection.
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ferrule/src/client/tests/client_fixture.h"

namespace ferrule::client::test {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::socket::EncryptSendError;

using IqTest = ClientFixture;

TEST_F(IqTest, IdsCountFromZeroUnderAFixedPrefix) {
  EXPECT_EQ(client_->generate_request_id(), "17.3-0");
  EXPECT_EQ(client_->generate_request_id(), "17.3-1");
  EXPECT_EQ(client_->id_prefix(), "17.3");
}

TEST_F(IqTest, RandomPrefixIsTwoNumbersUpTo255AndStaysTheSame) {
  const auto other = Client::create({.runtime = runtime_});
  const std::regex form(R"((\d{1,3})\.(\d{1,3}))");
  std::smatch parts;
  const std::string prefix = other->id_prefix();
  ASSERT_TRUE(std::regex_match(prefix, parts, form)) << prefix;
  EXPECT_LE(std::stoi(parts[1]), 255);
  EXPECT_LE(std::stoi(parts[2]), 255);
  EXPECT_EQ(other->generate_request_id(), prefix + "-0");
  EXPECT_EQ(other->generate_request_id(), prefix + "-1");
}

TEST_F(IqTest, AnsweredRequestReturnsTheAnswerAndLeavesNoEntry) {
  auto result = start(client_->send_info_query(ping()));
  settle();
  ASSERT_EQ(sink_->written.size(), 1u);
  const Node& request = sink_->written[0];
  EXPECT_EQ(request.tag.view(), "iq");
  EXPECT_EQ(id_of(request), "17.3-0");
  EXPECT_EQ(registered(), 1u);
  const auto reply = answer("17.3-0", "result");
  EXPECT_TRUE(client_->deliver_response(reply));
  settle();
  ASSERT_TRUE(result->has_value());
  ASSERT_TRUE(result->value().has_value()) << result->value().error().message();
  EXPECT_EQ(result->value().value(), reply) << "the answer is handed over shared, not copied";
  EXPECT_EQ(registered(), 0u);
}

TEST_F(IqTest, QueryThatBringsItsOwnIdKeepsIt) {
  auto query = ping();
  query.id = "own-7";
  auto result = start(client_->send_iq("given-1", std::move(query)));
  settle();
  ASSERT_EQ(sink_->written.size(), 1u);
  EXPECT_EQ(id_of(sink_->written[0]), "own-7");
  EXPECT_FALSE(client_->deliver_response(answer("given-1", "result")));
  EXPECT_TRUE(client_->deliver_response(answer("own-7", "result")));
  settle();
  ASSERT_TRUE(result->has_value() && result->value().has_value());
}

TEST_F(IqTest, QueryWithoutIdIsSentUnderTheGivenId) {
  auto result = start(client_->send_iq("given-2", ping()));
  settle();
  ASSERT_EQ(sink_->written.size(), 1u);
  EXPECT_EQ(id_of(sink_->written[0]), "given-2");
  EXPECT_TRUE(client_->deliver_response(answer("given-2", "result")));
  settle();
  ASSERT_TRUE(result->has_value() && result->value().has_value());
}

TEST_F(IqTest, QueryTimeLimitEndsTheWaitAndALateAnswerReachesNobody) {
  auto query = ping();
  query.timeout = 5s;
  auto result = start(client_->send_info_query(std::move(query)));
  settle();
  advance(5s - 1ns);
  EXPECT_FALSE(result->has_value()) << "no time-out before the limit";
  advance(1ns);
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE(result->value().has_value());
  EXPECT_EQ(result->value().error().kind(), IqError::Kind::Timeout);
  EXPECT_EQ(registered(), 0u) << "a timed-out request leaves no entry";
  EXPECT_FALSE(client_->deliver_response(answer("17.3-0", "result"))) << "the late answer is for the handlers";
}

TEST_F(IqTest, QueryWithoutTimeLimitWaits75Seconds) {
  auto result = start(client_->send_info_query(ping()));
  settle();
  advance(75s - 1ns);
  EXPECT_FALSE(result->has_value());
  advance(1ns);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value().error().kind(), IqError::Kind::Timeout);
}

TEST_F(IqTest, AnswerReadyWhenTheLimitFiresWins) {
  auto query = ping();
  query.timeout = 5s;
  auto result = start(client_->send_info_query(std::move(query)));
  settle();
  // The limit's completion is queued first, the answer right after it, and
  // both are run in the same turn.
  clock_.advance(5s);
  EXPECT_TRUE(client_->deliver_response(answer("17.3-0", "result")));
  settle();
  ASSERT_TRUE(result->has_value());
  ASSERT_TRUE(result->value().has_value()) << result->value().error().message();
}

TEST_F(IqTest, StreamedQueryEndsOnceItsHandlerHasBeenCalledAndOtherwiseSaysWhyNot) {
  // Answered: the handler gets the answer (here whole, as the delivery of
  // a decoded frame hands it over) and the request ends without an error.
  auto seen = std::make_shared<std::vector<std::string>>();
  const auto handler = [seen](StreamedIqPayload payload, bool complete) {
    const auto* whole = std::get_if<NodePtr>(&payload);
    seen->push_back(whole != nullptr && complete ? id_of(**whole) : std::string("stream"));
  };
  auto answered = start(client_->send_streamed_info_query(ping(), handler));
  settle();
  ASSERT_EQ(sink_->written.size(), 1u);
  EXPECT_EQ(registered(), 1u);
  EXPECT_TRUE(client_->deliver_response(answer("17.3-0", "result")));
  settle();
  ASSERT_TRUE(answered->has_value());
  EXPECT_TRUE(answered->value().has_value()) << answered->value().error().message();
  EXPECT_EQ(*seen, std::vector<std::string>{"17.3-0"});
  EXPECT_EQ(registered(), 0u);

  // Unanswered: the time limit ends it, the handler is never called and
  // its registration goes.
  auto query = ping();
  query.timeout = 5s;
  auto timed_out = start(client_->send_streamed_info_query(std::move(query), handler));
  settle();
  advance(5s);
  ASSERT_TRUE(timed_out->has_value());
  ASSERT_FALSE(timed_out->value().has_value());
  EXPECT_EQ(timed_out->value().error().kind(), IqError::Kind::Timeout);
  EXPECT_EQ(registered(), 0u);
  EXPECT_FALSE(client_->deliver_response(answer("17.3-1", "result"))) << "the late answer reaches nobody";
  EXPECT_EQ(seen->size(), 1u);

  // The end of the connection ends it at once.
  auto ended = start(client_->send_streamed_info_query(ping(), handler));
  settle();
  client_->cancel_connection_tasks();
  settle();
  ASSERT_TRUE(ended->has_value());
  EXPECT_EQ(ended->value().error().kind(), IqError::Kind::NotConnected);
  EXPECT_EQ(registered(), 0u);
  EXPECT_EQ(seen->size(), 1u);
}

TEST_F(IqTest, SecondRequestUnderAWaitingIdIsRefusedAndWritesNothing) {
  auto first = start(client_->send_iq("dup", ping()));
  settle();
  auto second = start(client_->send_iq("dup", ping()));
  settle();
  ASSERT_TRUE(second->has_value());
  ASSERT_FALSE(second->value().has_value());
  EXPECT_EQ(second->value().error().kind(), IqError::Kind::DuplicateRequestId);
  EXPECT_EQ(*second->value().error().request_id(), "dup");
  EXPECT_EQ(sink_->written.size(), 1u) << "the refused request is not written";
  EXPECT_TRUE(client_->deliver_response(answer("dup", "result")));
  settle();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(first->value().has_value()) << "the first request still gets its answer";
}

TEST_F(IqTest, AnswersAreClassified) {
  struct Case {
    NodePtr reply;
    IqError::Kind kind;
  };
  std::vector<Case> cases;
  cases.push_back({answer("17.3-0", "error", {NodeBuilder("error").attr("code", "429").attr("text", "rate-overlimit")
                                                  .attr("backoff", "60").build()}),
                   IqError::Kind::ServerError});
  cases.push_back({answer("17.3-1", "get"), IqError::Kind::UnexpectedResponseType});
  cases.push_back({std::make_shared<const Node>(NodeBuilder("iq").attr("id", "17.3-2").build()),
                   IqError::Kind::UnexpectedResponseType});
  for (const auto& c : cases) {
    auto result = start(client_->send_info_query(ping()));
    settle();
    EXPECT_TRUE(client_->deliver_response(c.reply));
    settle();
    ASSERT_TRUE(result->has_value());
    ASSERT_FALSE(result->value().has_value());
    EXPECT_EQ(result->value().error().kind(), c.kind) << result->value().error().message();
  }
  // The server error carries its values and the answer node.
  auto result = start(client_->send_info_query(ping()));
  settle();
  const auto reply = answer("17.3-3", "error", {NodeBuilder("error").attr("code", "503").attr("text", "busy").build()});
  EXPECT_TRUE(client_->deliver_response(reply));
  settle();
  const auto& error = result->value().error();
  ASSERT_NE(error.server_error(), nullptr);
  EXPECT_EQ(error.server_error()->code, 503);
  EXPECT_EQ(error.server_error()->backoff, std::nullopt);
  EXPECT_EQ(*error.response(), reply);
}

TEST_F(IqTest, SendFailuresBecomeIqErrorsAndLeaveNoEntry) {
  struct Case {
    ClientError failure;
    IqError::Kind kind;
  };
  const std::vector<Case> cases = {
      {ClientError::not_connected(), IqError::Kind::NotConnected},
      {ClientError::encrypt_send(EncryptSendError::poisoned()), IqError::Kind::EncryptSend},
      {ClientError::not_logged_in(), IqError::Kind::ClientState},
  };
  for (const auto& c : cases) {
    sink_->fail_with = c.failure;
    auto result = start(client_->send_info_query(ping()));
    settle();
    ASSERT_TRUE(result->has_value());
    ASSERT_FALSE(result->value().has_value());
    EXPECT_EQ(result->value().error().kind(), c.kind);
    EXPECT_EQ(registered(), 0u);
  }
}

TEST_F(IqTest, HoldIsReleasedOnceTheWriteHasEnded) {
  auto hold = std::make_shared<int>(1);
  std::weak_ptr<int> watch = hold;
  SendStep send = [client = client_] { return client->send_stanza(NodeBuilder("iq").attr("id", "held").build()); };
  auto result = start(client_->wait_iq_response("held", 10s, std::move(send), std::move(hold)));
  settle();
  EXPECT_TRUE(watch.expired()) << "released after the write, before the answer";
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(client_->deliver_response(answer("held", "result")));
  settle();
  ASSERT_TRUE(result->has_value() && result->value().has_value());
}

TEST_F(IqTest, PreparedStanzaIsWrittenAsItIsAndAwaitedUnderTheGivenId) {
  const Node stanza = NodeBuilder("iq").attr("id", "pre-1").attr("type", "get").attr("xmlns", "w:p").build();
  auto bytes = ferrule::ferrobase::binary::encoder::marshal(stanza);
  ASSERT_TRUE(bytes);
  const SharedBytes frame(std::move(*bytes));
  auto result = start(client_->send_iq("pre-1", PreparedStanza{frame}));
  settle();
  ASSERT_EQ(sink_->raw.size(), 1u);
  EXPECT_TRUE(sink_->raw[0].shares_buffer_with(frame)) << "the prepared bytes are written, not rebuilt";
  EXPECT_TRUE(client_->deliver_response(answer("pre-1", "result")));
  settle();
  ASSERT_TRUE(result->has_value() && result->value().has_value());
}

TEST_F(IqTest, EndOfTheConnectionEndsWaitingRequestsAtOnce) {
  auto result = start(client_->send_info_query(ping()));
  settle();
  client_->connection_ended();
  settle();
  ASSERT_TRUE(result->has_value()) << "no wait for the time limit";
  ASSERT_FALSE(result->value().has_value());
  const auto kind = result->value().error().kind();
  EXPECT_TRUE(kind == IqError::Kind::NotConnected || kind == IqError::Kind::InternalChannelClosed)
      << kind_name(kind);
  EXPECT_EQ(registered(), 0u);
  EXPECT_EQ(clock_.pending_waits(), 0u) << "the time limit's sleep is gone too";
}

TEST_F(IqTest, CancelledConnectionTokenEndsTheWaitWithNotConnected) {
  auto result = start(client_->send_info_query(ping()));
  settle();
  client_->cancel_connection_tasks();
  settle();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value().error().kind(), IqError::Kind::NotConnected);
  EXPECT_EQ(registered(), 0u);
}

TEST_F(IqTest, RequestAfterDisconnectFailsAtOnceAndSendsNothing) {
  client_->disconnect();
  auto result = start(client_->send_info_query(ping()));
  settle();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value().error().kind(), IqError::Kind::NotConnected);
  EXPECT_TRUE(sink_->raw.empty());
  EXPECT_EQ(registered(), 0u);
}

TEST_F(IqTest, ManyRequestsInFlightEachGetTheirOwnAnswer) {
  constexpr int kCount = 64;
  std::vector<std::shared_ptr<std::optional<IqResult>>> results;
  for (int n = 0; n < kCount; ++n) results.push_back(start(client_->send_info_query(ping())));
  settle();
  ASSERT_EQ(sink_->written.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(registered(), static_cast<std::size_t>(kCount));
  for (int n = kCount - 1; n >= 0; --n) {
    const auto id = "17.3-" + std::to_string(n);
    EXPECT_TRUE(client_->deliver_response(answer(id, "result", {NodeBuilder("n").attr("v", std::to_string(n)).build()})));
  }
  settle();
  for (int n = 0; n < kCount; ++n) {
    ASSERT_TRUE(results[n]->has_value() && results[n]->value().has_value()) << n;
    const auto& reply = *results[n]->value().value();
    EXPECT_EQ(id_of(reply), "17.3-" + std::to_string(n));
  }
  EXPECT_EQ(registered(), 0u);
}

TEST_F(IqTest, DeliveryIgnoresOtherStanzasAndAcksServeTheirWaiter) {
  EXPECT_FALSE(client_->deliver_response(std::make_shared<const Node>(NodeBuilder("message").attr("id", "x").build())));
  EXPECT_FALSE(client_->deliver_response(std::make_shared<const Node>(NodeBuilder("iq").attr("type", "result").build())));
  NodePtr seen;
  {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    static_cast<void>(client_->waiter_table()->waiters.insert("m-1", ResponseWaiter::phash_check([&](NodePtr ack) {
      seen = std::move(ack);
    })));
  }
  const auto ack = std::make_shared<const Node>(NodeBuilder("ack").attr("id", "m-1").attr("class", "message").build());
  EXPECT_TRUE(client_->deliver_response(ack));
  EXPECT_EQ(seen, ack);
  EXPECT_EQ(registered(), 0u);
}

}  // namespace
}  // namespace ferrule::client::test
