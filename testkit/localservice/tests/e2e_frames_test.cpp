// End-to-end: after the handshake, stanzas travel both ways through the
// project's Noise socket, frame decoder and node codec; a tampered frame is
// refused and the next one still opens.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace testkit::localservice::e2e {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using namespace asio::experimental::awaitable_operators;

Node message(int n, std::size_t payload_size) {
  return NodeBuilder("message")
      .attr("id", "m-" + std::to_string(n))
      .attr("type", "text")
      .children({NodeBuilder("enc").attr("v", "2").bytes(ferrule::ferrobase::binary::Bytes(payload_size, static_cast<std::uint8_t>(n))).build()})
      .build();
}

/// A connected client after a full handshake, or why there is none.
Task<std::expected<std::unique_ptr<WireClient>, std::string>> connected(LocalService* service,
                                                                       ferrule::ferrobase::noise::NoiseKeyPair keys,
                                                                       ferrule::ferrobase::noise::Bytes payload,
                                                                       ferrule::ferrobase::noise::TrustAnchor anchor,
                                                                       const ferrule::ferrobase::support::Clock* clock) {
  auto client = co_await WireClient::connect(service->chat_url(), service->tls_ca_pem());
  if (!client) co_return std::unexpected(client.error());
  auto done = co_await (*client)->handshake_xx(keys, std::move(payload), anchor, clock);
  if (!done) co_return std::unexpected(done.error());
  co_return std::move(*client);
}

class E2eFramesTest : public ServiceFixture {
 protected:
  void SetUp() override { start_service({.seed = "e2e-frames"}); }

  std::size_t handshakes_ = 0;

  std::unique_ptr<WireClient> connect_client() {
    auto client = run(connected(service_.get(), client_keys_, login_payload(), anchor(), &clock_));
    EXPECT_TRUE(client) << client.error();
    if (!client) return nullptr;
    wait_for_handshakes(++handshakes_);
    return std::move(*client);
  }
};

/// Sends `count` stanzas without waiting between them (the socket batches
/// what is queued), then waits for the service to have them all.
Task<std::expected<void, std::string>> send_many(WireClient* client, Journal* journal, int count,
                                                 std::size_t payload_size) {
  for (int n = 0; n < count; ++n) {
    auto sent = co_await client->send_node(message(n, payload_size));
    if (!sent) co_return std::unexpected(sent.error());
  }
  auto last = co_await journal->wait_for(Match::tag("message").attr("id", "m-" + std::to_string(count - 1)));
  if (!last) co_return std::unexpected(last.error().message());
  co_return std::expected<void, std::string>{};
}

TEST_F(E2eFramesTest, StanzasFromTheClientArriveWholeAndInOrder) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  constexpr int kCount = 40;
  const auto sent = run(send_many(client.get(), &service_->journal(), kCount, 300));
  ASSERT_TRUE(sent) << sent.error();
  const auto received = service_->journal().received(Match::tag("message"));
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
  for (int n = 0; n < kCount; ++n) EXPECT_EQ(received[n], message(n, 300)) << "stanza " << n;
}

TEST_F(E2eFramesTest, LargeStanzaIsSealedOffTheExecutorAndArrivesIntact) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  // Above the socket's 16 KiB threshold: sealed on the blocking pool, and
  // larger than one read of the service.
  const auto sent = run(send_many(client.get(), &service_->journal(), 2, 200'000));
  ASSERT_TRUE(sent) << sent.error();
  const auto received = service_->journal().received(Match::tag("message"));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1], message(1, 200'000));
}

Task<std::vector<std::expected<Node, std::string>>> receive_n(WireClient* client, int count) {
  std::vector<std::expected<Node, std::string>> out;
  for (int n = 0; n < count; ++n) out.push_back(co_await client->receive_node());
  co_return out;
}

TEST_F(E2eFramesTest, StanzasFromTheServiceArriveInOrder) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  Script script;
  for (int n = 0; n < 25; ++n) script.send(message(n, 64 + n));
  ASSERT_TRUE(service_->push(std::move(script)));
  const auto received = run(receive_n(client.get(), 25));
  for (int n = 0; n < 25; ++n) {
    ASSERT_TRUE(received[n]) << received[n].error();
    EXPECT_EQ(*received[n], message(n, 64 + n));
  }
}

TEST_F(E2eFramesTest, TamperedFrameIsRefusedAndTheNextOneOpens) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(service_->push(Script().send(message(1, 10)).tamper_next_frame().send(message(2, 10)).send(message(3, 10))));
  const auto received = run(receive_n(client.get(), 3));
  ASSERT_TRUE(received[0]) << received[0].error();
  EXPECT_EQ(*received[0], message(1, 10));
  ASSERT_FALSE(received[1]);
  EXPECT_EQ(received[1].error(), "frame 1 does not open: AES-GCM decryption failed");
  ASSERT_TRUE(received[2]) << received[2].error();
  EXPECT_EQ(*received[2], message(3, 10));
}

TEST_F(E2eFramesTest, RuleAnswersEchoTheRequestIdInEveryConnection) {
  // A scenario for a new feature is a rule: a matcher and a responder.
  service_->rules().when(Match::iq("get").attr("xmlns", "w:profile:picture"),
                         Script().reply(stanzas::iq_result({NodeBuilder("picture").attr("id", "7").build()})));
  for (int round = 0; round < 2; ++round) {
    auto client = connect_client();
    ASSERT_TRUE(client);
    const auto id = "pic-" + std::to_string(round);
    auto request = NodeBuilder("iq").attr("id", id).attr("type", "get").attr("xmlns", "w:profile:picture").build();
    const auto sent = run(client->send_node(std::move(request)));
    ASSERT_TRUE(sent) << sent.error();
    const auto answer = run(client->receive_node());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(to_text(*answer), "<iq id=\"" + id + "\" type=\"result\"><picture id=\"7\"/></iq>");
  }
}

}  // namespace
}  // namespace testkit::localservice::e2e
