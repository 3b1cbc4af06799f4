// End-to-end: the client's IQ requests over a real connection to the local
// test service (WebSocket, Noise, the node codec), with the service's and
// the client's time on one manual clock.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace ferrule::client::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using testkit::localservice::Match;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;
using testkit::localservice::e2e::WireClient;
namespace stanzas = testkit::localservice::stanzas;
using ferrule::client::test::WireSink;

/// An <iq type="error"> answer with an <error> child that asks for a back-off.
Node error_with_backoff(const Node& request, std::string code, std::string text, std::string backoff) {
  const auto id = request.attr_str("id");
  return NodeBuilder("iq")
      .attr("id", id ? id->str() : std::string())
      .attr("type", "error")
      .attr("from", "u.zaravuzu.net")
      .children({NodeBuilder("error").attr("code", code).attr("text", text).attr("backoff", backoff).build()})
      .build();
}

InfoQuery query(std::string name, std::optional<std::string> id = std::nullopt) {
  auto request = ferrule::ferrobase::iq::new_get("test:e2e", ferrule::ferrobase::iq::server_jid(),
                                                 std::vector<Node>{NodeBuilder(name).build()});
  request.id = std::move(id);
  return request;
}

Match request_named(const std::string& name) { return Match::iq("get").child(Match::tag(name)); }

class E2eIqTest : public testkit::localservice::e2e::ServiceFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-client-iq"});
    connect();
  }

  void TearDown() override {
    client_->disconnect();
    if (wire_) {
      run(wire_->disconnect());
      // The reader refers to this fixture: let it end first.
      run([](std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> ended) -> Task<void> {
        co_await ended->cancelled();
      }(reader_ended_));
    }
    settle();
    ServiceFixture::TearDown();
    pool_.join();
  }

  void connect() {
    auto wire = run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_, login_payload(), anchor(), &clock_));
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(++handshakes_);
    client_->begin_run();
    client_->attach_connection(std::make_shared<WireSink>(wire_.get()));
    asio::co_spawn(io_, read_loop(wire_.get(), client_, this), ferrule::ferrobase::support::log_stray_exception{"e2e reader"});
  }

  /// The connection's reader: every stanza goes to the client; what no
  /// waiter takes is kept as "routed to the handlers".
  static Task<void> read_loop(WireClient* wire, std::shared_ptr<Client> client, E2eIqTest* test) {
    while (true) {
      auto node = co_await wire->receive_node();
      if (!node) {
        client->connection_ended();
        test->reader_ended_->cancel();
        co_return;
      }
      auto shared = std::make_shared<const Node>(std::move(*node));
      if (client->deliver_response(shared)) continue;
      test->unrouted_.push_back(shared);
      test->routed_->cancel();
    }
  }

  /// Starts `task`; its result appears in the returned slot.
  std::shared_ptr<std::optional<IqResult>> start(Task<IqResult> task) {
    auto out = std::make_shared<std::optional<IqResult>>();
    ++started_;
    asio::co_spawn(io_, keep(std::move(task), out, this), ferrule::ferrobase::support::log_stray_exception{"e2e request"});
    return out;
  }
  static Task<void> keep(Task<IqResult> task, std::shared_ptr<std::optional<IqResult>> out, E2eIqTest* test) {
    out->emplace(co_await std::move(task));
    if (++test->finished_ == test->started_) test->all_finished_->cancel();
  }

  /// Waits until every started request has ended.
  void wait_all() {
    run([](std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> done) -> Task<void> {
      co_await done->cancelled();
    }(all_finished_));
  }

  /// Waits until the reader has routed a stanza that no waiter took.
  void wait_routed() {
    run([](std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> routed) -> Task<void> {
      co_await routed->cancelled();
    }(routed_));
  }

  /// Waits until the service has received a stanza matching `match`.
  void wait_received(const Match& match) {
    const auto entry = run(service_->journal().wait_for(match));
    ASSERT_TRUE(entry) << entry.error().message();
  }

  [[nodiscard]] std::size_t registered() const {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    return client_->waiter_table()->waiters.size();
  }

  asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<Client> client_ = Client::create({.runtime = runtime_});
  std::unique_ptr<WireClient> wire_;
  std::size_t handshakes_ = 0;
  std::vector<NodePtr> unrouted_;
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> routed_ =
      std::make_shared<ferrule::ferrobase::runtime::CancelToken>(io_.get_executor());
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> reader_ended_ =
      std::make_shared<ferrule::ferrobase::runtime::CancelToken>(io_.get_executor());
  std::size_t started_ = 0;
  std::size_t finished_ = 0;
  std::shared_ptr<ferrule::ferrobase::runtime::CancelToken> all_finished_ =
      std::make_shared<ferrule::ferrobase::runtime::CancelToken>(io_.get_executor());
};

TEST_F(E2eIqTest, AnsweredRequestReturnsTheServicesResult) {
  service_->rules().when(request_named("ping"), Script().reply(stanzas::iq_result({NodeBuilder("pong").build()})));
  const auto id = client_->generate_request_id();
  const auto answer = run(client_->send_iq(id, query("ping")));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ((*answer)->attr_str("id")->str(), id);
  ASSERT_NE((*answer)->children(), nullptr);
  EXPECT_EQ((*answer)->children()->front().tag.view(), "pong");
  const auto received = service_->journal().received(request_named("ping"));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].attr_str("xmlns")->str(), "test:e2e");
  EXPECT_EQ(registered(), 0u);
}

TEST_F(E2eIqTest, ServerErrorCarriesItsCodeTextAndBackoff) {
  service_->rules().when(request_named("busy"), Script().reply([](const ReplyContext& context) {
    return std::vector<Node>{error_with_backoff(*context.trigger, "429", "rate-overlimit", "60")};
  }));
  const auto answer = run(client_->send_info_query(query("busy")));
  ASSERT_FALSE(answer);
  const auto& error = answer.error();
  ASSERT_EQ(error.kind(), IqError::Kind::ServerError) << error.message();
  EXPECT_EQ(error.server_error()->code, 429);
  EXPECT_EQ(error.server_error()->text, "rate-overlimit");
  EXPECT_EQ(error.server_error()->backoff, 60u);
  EXPECT_EQ(error.message(), "received a server error response: code=429, text='rate-overlimit'");
  EXPECT_EQ((*error.response())->attr_str("type")->str(), "error");
}

TEST_F(E2eIqTest, SilenceEndsInATimeOutAtTheRequestsLimit) {
  service_->rules().when(request_named("silent"), Script());
  auto request = query("silent");
  request.timeout = 10s;
  auto result = start(client_->send_info_query(std::move(request)));
  wait_received(request_named("silent"));
  advance(10s - 1ms);
  EXPECT_FALSE(result->has_value()) << "still waiting before the limit";
  advance(1ms);
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE(result->value());
  EXPECT_EQ(result->value().error().kind(), IqError::Kind::Timeout);
  EXPECT_EQ(registered(), 0u);
}

TEST_F(E2eIqTest, ConnectionDroppedMidWaitEndsTheRequestWithoutWaitingForTheLimit) {
  service_->rules().when(request_named("drop"), Script().drop());
  const auto answer = run(client_->send_info_query(query("drop")));
  ASSERT_FALSE(answer);
  const auto kind = answer.error().kind();
  EXPECT_TRUE(kind == IqError::Kind::NotConnected || kind == IqError::Kind::InternalChannelClosed)
      << answer.error().message();
  EXPECT_EQ(registered(), 0u);
  EXPECT_EQ(clock_.pending_waits(), 0u) << "no time limit is left running";
}

TEST_F(E2eIqTest, StreamEndUnderTheIdIsRoutedAndTheDisconnectEndsTheWait) {
  service_->rules().when(request_named("end"), Script().reply([](const ReplyContext& context) {
    const auto id = context.trigger->attr_str("id");
    return std::vector<Node>{NodeBuilder("xmlstreamend").attr("id", id ? id->str() : std::string()).build()};
  }));
  // An end-of-stream node under the request's id is not an answer: only
  // <iq> and <ack> go to waiters. The request ends when the client
  // disconnects, long before its time limit.
  auto result = start(client_->send_info_query(query("end")));
  wait_received(request_named("end"));
  wait_routed();
  ASSERT_EQ(unrouted_.size(), 1u);
  EXPECT_EQ(unrouted_[0]->tag.view(), "xmlstreamend") << "only <iq> and <ack> go to waiters";
  client_->disconnect();
  wait_all();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(result->value().error().kind(), IqError::Kind::NotConnected);
}

TEST_F(E2eIqTest, DuplicateIdIsRefusedWhileTheFirstStillGetsItsAnswer) {
  service_->rules().when(request_named("slow"), Script().wait(1s).reply(stanzas::iq_result()));
  auto first = start(client_->send_iq("dup-1", query("slow")));
  wait_received(request_named("slow"));
  const auto second = run(client_->send_iq("dup-1", query("slow")));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), IqError::Kind::DuplicateRequestId);
  EXPECT_EQ(second.error().message(), "IQ request ID is already in flight: dup-1");
  advance(1s);
  wait_all();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(first->value()) << first->value().error().message();
  EXPECT_EQ(service_->journal().received(request_named("slow")).size(), 1u) << "the refused request was never sent";
}

TEST_F(E2eIqTest, LateAnswerAfterTheTimeOutGoesToNobodyAndANewRequestUnderTheIdGetsItsOwn) {
  service_->rules().when(request_named("late"), Script(), /*times=*/1);
  auto request = query("late", "reuse-1");
  request.timeout = 5s;
  auto first = start(client_->send_info_query(std::move(request)));
  wait_received(request_named("late"));
  advance(5s);
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(first->value().error().kind(), IqError::Kind::Timeout);

  // The answer to the timed-out request arrives late: no waiter takes it.
  ASSERT_TRUE(service_->push(Script().send(NodeBuilder("iq").attr("id", "reuse-1").attr("type", "result")
                                               .children({NodeBuilder("stale").build()}).build())));
  wait_routed();
  ASSERT_EQ(unrouted_.size(), 1u);
  EXPECT_EQ(unrouted_[0]->children()->front().tag.view(), "stale");

  // A new request under the same id gets the answer meant for it.
  service_->rules().when(request_named("late"), Script().reply(stanzas::iq_result({NodeBuilder("fresh").build()})));
  const auto second = run(client_->send_info_query(query("late", "reuse-1")));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)->children()->front().tag.view(), "fresh");
  EXPECT_EQ(registered(), 0u);
}

TEST_F(E2eIqTest, ManyRequestsInFlightAtOnceEachGetTheirOwnAnswer) {
  service_->rules().when(Match::iq("get"), Script().reply([](const ReplyContext& context) {
    // Echo the request's child so every answer says which request it is for.
    return std::vector<Node>{stanzas::result_for(*context.trigger, {context.trigger->children()->front()})};
  }));
  constexpr int kCount = 48;
  std::vector<std::shared_ptr<std::optional<IqResult>>> results;
  for (int n = 0; n < kCount; ++n) results.push_back(start(client_->send_info_query(query("q" + std::to_string(n)))));
  wait_all();
  for (int n = 0; n < kCount; ++n) {
    ASSERT_TRUE(results[n]->has_value());
    ASSERT_TRUE(results[n]->value()) << n << ": " << results[n]->value().error().message();
    EXPECT_EQ(results[n]->value().value()->children()->front().tag.view(), "q" + std::to_string(n));
  }
  EXPECT_EQ(registered(), 0u);
}

}  // namespace
}  // namespace ferrule::client::e2e
