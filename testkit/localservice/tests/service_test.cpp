// The service's own behaviour: what it refuses, its handshake faults, its
// rules, pushes, scripted waits and stream errors.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/noise/src/framing.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace testkit::localservice::e2e {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using namespace std::chrono_literals;

Node ping(std::string id) {
  return NodeBuilder("iq").attr("id", id).attr("type", "get").attr("xmlns", "w:p").children(
      {NodeBuilder("ping").build()}).build();
}

class ServiceTest : public ServiceFixture {
 protected:
  void SetUp() override { start_service({.seed = "service-test"}); }

  std::unique_ptr<WireClient> connect_raw() {
    auto client = run(WireClient::connect(service_->chat_url(), std::nullopt));
    EXPECT_TRUE(client) << client.error();
    return client ? std::move(*client) : nullptr;
  }

  std::unique_ptr<WireClient> connect_client() {
    auto client = connect_raw();
    if (!client) return nullptr;
    const auto done = run(client->handshake_xx(client_keys_, login_payload(), anchor(), &clock_));
    EXPECT_TRUE(done) << done.error();
    if (!done) return nullptr;
    wait_for_handshakes(++handshakes_);
    return client;
  }

  std::size_t handshakes_ = 0;

  /// The journal entry of `kind` (the first from `from`), waited for.
  JournalEntry wait_entry(EntryKind kind, std::size_t from = 0) {
    auto entry = run(service_->journal().wait_for_kind(kind, from));
    EXPECT_TRUE(entry) << entry.error().message();
    return entry ? *entry : JournalEntry{};
  }
};

// [SECTION] What the service refuses

TEST_F(ServiceTest, WrongIntroIsRefusedRecordedAndTheConnectionDropped) {
  auto client = connect_raw();
  ASSERT_TRUE(client);
  ASSERT_TRUE(run(client->send_raw({'X', 'Y', 0x06, 0x03, 0x00, 0x00, 0x01, 0x00})));
  EXPECT_EQ(wait_entry(EntryKind::Refused).detail, "wrong connection intro 58590603");
  EXPECT_EQ(wait_entry(EntryKind::Closed).detail, "dropped after a refusal");
  EXPECT_FALSE(run(client->wait_closed()).empty());
}

TEST_F(ServiceTest, OversizedFrameIsRefusedOnItsAnnouncedLength) {
  auto client = connect_raw();
  ASSERT_TRUE(client);
  // Only the intro and a header announcing 2 MiB: nothing waits for the body.
  ASSERT_TRUE(run(client->send_raw({0x5A, 0x55, 0x06, 0x03, 0x20, 0x00, 0x00})));
  EXPECT_EQ(wait_entry(EntryKind::Refused).detail, "frame of 2097152 bytes exceeds the limit of 1048576");
}

TEST_F(ServiceTest, ClientHelloThatIsNoHandshakeMessageIsRefused) {
  auto client = connect_raw();
  ASSERT_TRUE(client);
  ASSERT_TRUE(run(client->send_raw({0x5A, 0x55, 0x06, 0x03, 0x00, 0x00, 0x02, 0x12, 0x05})));
  EXPECT_EQ(wait_entry(EntryKind::Refused).detail, "handshake: client hello is not a handshake message");
}

TEST_F(ServiceTest, FrameWithABadTagIsRefused) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(run(client->send_sealed({0x00, 0xF8, 0x01, 0x05}, /*tamper=*/true)));
  EXPECT_EQ(wait_entry(EntryKind::Refused).detail, "frame 0 does not decrypt (bad tag)");
  EXPECT_FALSE(run(client->wait_closed()).empty());
}

TEST_F(ServiceTest, FrameThatDoesNotDecodeIsRefused) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  // A list header announcing eight items and nothing after it.
  ASSERT_TRUE(run(client->send_sealed({0x00, 0xF8, 0x08}, /*tamper=*/false)));
  const auto refused = wait_entry(EntryKind::Refused);
  EXPECT_EQ(refused.detail.rfind("undecodable stanza in frame 0: ", 0), 0u) << refused.detail;
}

TEST_F(ServiceTest, RegistrationPayloadIsRecordedAsSuch) {
  auto client = connect_raw();
  ASSERT_TRUE(client);
  ferrule::ferroschema::LoginDevice device;  // no phone number: the registration form
  const auto encoded = ferrule::ferroschema::encode_login_payload(device);
  const auto done =
      run(client->handshake_xx(client_keys_, ferrule::ferrobase::noise::Bytes(encoded.begin(), encoded.end()), anchor(), &clock_));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(wait_entry(EntryKind::HandshakeDone).detail, "XX registration");
}

// [SECTION] Handshake faults

Task<std::string> handshake_error(WireClient* client, ferrule::ferrobase::noise::NoiseKeyPair keys, ferrule::ferrobase::noise::Bytes payload,
                                  ferrule::ferrobase::noise::TrustAnchor anchor, const ferrule::ferrobase::support::Clock* clock) {
  auto done = co_await client->handshake_xx(keys, std::move(payload), anchor, clock);
  co_return done ? std::string("completed") : done.error();
}

struct HandshakeFaultCase {
  HandshakeFault fault;
  std::string client_error;
  std::string closed;
};

void PrintTo(const HandshakeFaultCase& fault_case, std::ostream* out) {
  *out << "fault " << static_cast<int>(fault_case.fault);
}

class ServiceHandshakeFaultTest : public ServiceTest, public ::testing::WithParamInterface<HandshakeFaultCase> {};

TEST_P(ServiceHandshakeFaultTest, ClientSeesTheFaultAndNoHandshakeCompletes) {
  service_->set_handshake_fault(GetParam().fault);
  auto client = connect_raw();
  ASSERT_TRUE(client);
  const auto error = run(handshake_error(client.get(), client_keys_, login_payload(), anchor(), &clock_));
  EXPECT_NE(error.find(GetParam().client_error), std::string::npos) << error;
  if (!GetParam().closed.empty()) {
    EXPECT_EQ(wait_entry(EntryKind::Closed).detail, GetParam().closed);
  }
  for (const auto& entry : service_->journal().entries()) EXPECT_NE(entry.kind, EntryKind::HandshakeDone);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceHandshakeFaultTest,
    ::testing::Values(
        HandshakeFaultCase{HandshakeFault::CloseAfterClientHello, "connection closed",
                           "dropped by the service after the client hello"},
        HandshakeFaultCase{HandshakeFault::GarbageServerHello, "Error parsing server hello", ""},
        HandshakeFaultCase{HandshakeFault::CloseAfterServerHello, "", "dropped by the service after the server hello"}),
    [](const auto& param_info) { return "Case" + std::to_string(param_info.index); });

// [SECTION] Rules, pushes and scripts

Task<std::vector<std::expected<Node, std::string>>> exchange(WireClient* client, std::vector<Node> requests,
                                                              int answers) {
  for (auto& request : requests) {
    auto sent = co_await client->send_node(std::move(request));
    if (!sent) co_return std::vector<std::expected<Node, std::string>>{std::unexpected(sent.error())};
  }
  std::vector<std::expected<Node, std::string>> out;
  for (int n = 0; n < answers; ++n) out.push_back(co_await client->receive_node());
  co_return out;
}

TEST_F(ServiceTest, NewestMatchingRuleAnswersAndCountedRulesRunOut) {
  service_->rules().when(Match::tag("iq"), Script().reply(stanzas::iq_error(501, "not implemented")));
  service_->rules().when(Match::iq("get").child(Match::tag("ping")), Script().reply(stanzas::iq_result()), 1);
  auto client = connect_client();
  ASSERT_TRUE(client);
  const auto answers = run(exchange(client.get(), {ping("a"), ping("b")}, 2));
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[0] && answers[1]);
  EXPECT_EQ(to_text(*answers[0]), "<iq id=\"a\" type=\"result\"/>");
  EXPECT_EQ(to_text(*answers[1]), "<iq id=\"b\" type=\"error\"><error code=\"501\" text=\"not implemented\"/></iq>");
}

TEST_F(ServiceTest, SilentRuleRecordsWithoutAnswering) {
  service_->rules().when(Match::tag("presence"), Script());
  service_->rules().when(Match::iq("get").child(Match::tag("ping")), Script().reply(stanzas::iq_result()));
  auto client = connect_client();
  ASSERT_TRUE(client);
  // Answers go out in the order of the stanzas: had the presence been
  // answered, its answer would come before the ping's.
  const auto answers =
      run(exchange(client.get(), {NodeBuilder("presence").attr("type", "available").build(), ping("p")}, 1));
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(attr_of(*answers[0], "id"), "p");
  EXPECT_EQ(service_->journal().received(Match::tag("presence")).size(), 1u);
}

TEST_F(ServiceTest, LoginScriptRunsFirstAndPushesFollowIt) {
  service_->rules().on_login(Script().send(stanzas::success("100000000000001@lid", 1'767'225'600)));
  auto client = connect_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(service_->push(Script().send(NodeBuilder("ib").children({NodeBuilder("dirty").build()}).build())));
  const auto first = run(client->receive_node());
  const auto second = run(client->receive_node());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(to_text(*first), "<success t=\"1767225600\" lid=\"100000000000001@lid\"/>");
  EXPECT_EQ(first->tag.view(), "success");
  EXPECT_EQ(to_text(*second), "<ib><dirty/></ib>");
}

TEST_F(ServiceTest, PushWithoutAConnectionReportsFalse) {
  EXPECT_FALSE(service_->push(Script().send(ping("x"))));
}

TEST_F(ServiceTest, ScriptedWaitRunsOnTheServicesClock) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(service_->push(Script().wait(30s).send(ping("late"))));
  // Let the script reach its wait; nothing has been sent yet.
  while (clock_.pending_waits() == 0) ASSERT_NE(io_.run_one_for(5s), 0u) << "the script never reached its wait";
  for (const auto& entry : service_->journal().entries()) EXPECT_NE(entry.kind, EntryKind::Sent);
  clock_.advance(30s - 1ns);
  io_.restart();
  io_.poll();
  for (const auto& entry : service_->journal().entries()) EXPECT_NE(entry.kind, EntryKind::Sent);
  clock_.advance(1ns);
  const auto late = run(client->receive_node());
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(attr_of(*late, "id"), "late");
}

struct StreamErrorCase {
  std::string code;
  bool service_closes;
};

void PrintTo(const StreamErrorCase& error_case, std::ostream* out) {
  *out << "code " << error_case.code << (error_case.service_closes ? ", then closed" : "");
}

class ServiceStreamErrorTest : public ServiceTest, public ::testing::WithParamInterface<StreamErrorCase> {};

Task<std::pair<std::expected<Node, std::string>, std::string>> stream_error_seen(WireClient* client) {
  auto node = co_await client->receive_node();
  auto closed = co_await client->wait_closed();
  co_return std::pair{std::move(node), std::move(closed)};
}

TEST_P(ServiceStreamErrorTest, ClientReceivesTheStreamErrorAndTheServiceEndsAsScripted) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  Script script;
  script.send(stanzas::stream_error(GetParam().code));
  if (GetParam().service_closes) script.close();
  ASSERT_TRUE(service_->push(std::move(script)));
  if (!GetParam().service_closes) {
    const auto node = run(client->receive_node());
    ASSERT_TRUE(node) << node.error();
    EXPECT_EQ(to_text(*node), "<stream:error code=\"" + GetParam().code + "\"/>");
    return;
  }
  const auto [node, closed] = run(stream_error_seen(client.get()));
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(to_text(*node), "<stream:error code=\"" + GetParam().code + "\"/>");
  EXPECT_NE(closed.find("1000"), std::string::npos) << closed;
  EXPECT_EQ(wait_entry(EntryKind::Closed).detail, "closed by the service");
}

INSTANTIATE_TEST_SUITE_P(Codes, ServiceStreamErrorTest,
                         ::testing::Values(StreamErrorCase{"401", true}, StreamErrorCase{"409", true},
                                           StreamErrorCase{"429", true}, StreamErrorCase{"503", true},
                                           StreamErrorCase{"515", false}, StreamErrorCase{"516", true}),
                         [](const auto& param_info) { return "Code" + param_info.param.code; });

TEST_F(ServiceTest, ConflictStreamErrorCarriesItsType) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(service_->push(Script().send(stanzas::stream_conflict("replaced"))));
  const auto node = run(client->receive_node());
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(to_text(*node), "<stream:error><conflict type=\"replaced\"/></stream:error>");
}

TEST_F(ServiceTest, StanzaCutOffMidFrameLeavesTheClientWithoutAFrame) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(service_->push(Script().send_truncated(ping("cut"))));
  const auto node = run(client->receive_node());
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().rfind("connection closed: ", 0), 0u) << node.error();
  EXPECT_EQ(wait_entry(EntryKind::Closed).detail, "dropped by the service mid-stanza");
}

TEST_F(ServiceTest, ResetReachesTheClientAsAReadErrorAndADropAsTheEndOfTheStream) {
  // A push goes to the newest live connection.
  auto dropped = connect_client();
  auto reset = connect_client();
  ASSERT_TRUE(reset && dropped);
  ASSERT_TRUE(service_->push(Script().reset()));
  const auto how = run(reset->wait_closed());
  EXPECT_EQ(how.rfind("read error: ", 0), 0u) << how;
  EXPECT_EQ(wait_entry(EntryKind::Closed).detail, "reset by the service");
  ASSERT_TRUE(service_->push(Script().drop()));
  EXPECT_EQ(run(dropped->wait_closed()), "stream ended (EOF)");
}

TEST_F(ServiceTest, MalformedFramesReachTheClientAsSent) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(service_->push(Script().send_frame({0x00, 0xF8, 0x08}).send(ping("after"))));
  const auto bad = run(client->receive_node());
  ASSERT_FALSE(bad);
  const auto good = run(client->receive_node());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(attr_of(*good, "id"), "after");
}

TEST_F(ServiceTest, AnnouncedOversizedFrameNeverCompletes) {
  auto client = connect_client();
  ASSERT_TRUE(client);
  ASSERT_TRUE(service_->push(Script().announce_frame(0xFFFFFF).send_raw({1, 2, 3}).drop()));
  const auto node = run(client->receive_node());
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error().rfind("connection closed: ", 0), 0u) << node.error();
}

TEST_F(ServiceTest, DropConnectionsEndsEveryLiveConnection) {
  auto first = connect_client();
  auto second = connect_client();
  ASSERT_TRUE(first && second);
  service_->drop_connections();
  EXPECT_FALSE(run(first->wait_closed()).empty());
  EXPECT_FALSE(run(second->wait_closed()).empty());
  EXPECT_FALSE(service_->push(Script().send(ping("x"))));
}

}  // namespace
}  // namespace testkit::localservice::e2e
