// The <stream:error> handler through its entry point on a client with an
// in-memory connection: the record, the flags, the events and whether the
// connection is shut down, per rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/handlers/stream_error/stream_error_handler.h"
#include "ferrule/src/handlers/stream_error/stream_error_rule.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"

namespace ferrule::handlers::stream_error {
namespace {

using ferrule::client::StreamErrorRecord;
using ferrule::client::lifecycle::test::DebugLog;
using ferrule::client::lifecycle::test::LifecycleFixture;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::handlers::test::EventRecorder;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Node stream_error(std::optional<std::string> code, std::vector<Node> children = {}) {
  auto builder = NodeBuilder("stream:error");
  if (code) builder = std::move(builder).attr("code", *code);
  if (!children.empty()) builder = std::move(builder).children(std::move(children));
  return std::move(builder).build();
}

Node child(std::string tag, std::vector<std::pair<std::string, std::string>> attrs = {}) {
  Node node{ferrule::ferrobase::binary::CompactText(tag)};
  for (auto& [key, value] : attrs) {
    node.attrs.push_back(ferrule::ferrobase::binary::CompactText(key),
                         ferrule::ferrobase::binary::AttrValue(ferrule::ferrobase::binary::CompactText(value)));
  }
  return node;
}

enum class Event { None, LoggedOut, Replaced, StreamError };

struct Expected {
  std::optional<StreamErrorRecord> record;
  bool expected_disconnect = false;
  bool auto_reconnect = true;
  bool logged_in = false;
  Event event = Event::None;
  bool shut_down = false;
  std::uint32_t attempts = 0;
  bool rate_limited = false;
};

struct Case {
  const char* name;
  Node stanza;
  Expected expected;
  const char* log_line;
};

class StreamErrorHandlerTest : public LifecycleFixture {
 protected:
  void SetUp() override {
    LifecycleFixture::SetUp();
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    client_->set_logged_in(true);
  }
  void handle(Node stanza) {
    auto done = start(handle_stream_error(client_, std::make_shared<const Node>(std::move(stanza))));
    settle();
    ASSERT_TRUE(done->has_value()) << "the handler never waits";
    EXPECT_TRUE(**done) << "every stream error is reported handled";
  }
  Event only_event() const {
    const auto logged_out = events_->all<ferrule::events::LoggedOut>().size();
    const auto replaced = events_->all<ferrule::events::StreamReplaced>().size();
    const auto error = events_->all<ferrule::events::StreamError>().size();
    EXPECT_LE(logged_out + replaced + error, 1u);
    const auto others = events_->count_except<ferrule::events::LoggedOut, ferrule::events::StreamReplaced,
                                              ferrule::events::StreamError>();
    EXPECT_EQ(others, 0u);
    if (logged_out != 0) return Event::LoggedOut;
    if (replaced != 0) return Event::Replaced;
    if (error != 0) return Event::StreamError;
    return Event::None;
  }

  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

using R = StreamErrorRecord;

Expected logout(R record, Event event) {
  return {.record = record, .expected_disconnect = true, .auto_reconnect = false, .event = event, .shut_down = true};
}

std::vector<Case> rule_cases() {
  return {
      {"Code515", stream_error("515"), {.expected_disconnect = true, .shut_down = true},
       "info Got 515 stream error, server is closing stream (expected after pairing). Will auto-reconnect."},
      {"Code516", stream_error("516"), logout({R::kStreamError, 516}, Event::LoggedOut),
       "info Got 516 stream error (device removed). Logging out."},
      {"Code401", stream_error("401"), logout({R::kStreamError, 401}, Event::LoggedOut),
       "info Got 401 stream error (unauthorized). Logging out."},
      {"Code409", stream_error("409"), logout({R::kStreamError, 409}, Event::Replaced),
       "info Got 409 stream error (conflict). Another session replaced this one."},
      {"Code429", stream_error("429"), {.event = Event::StreamError, .attempts = 5, .rate_limited = true},
       "warning Got 429 stream error (rate limited). Will auto-reconnect with extended backoff."},
      {"Code503", stream_error("503"), {}, "info Got 503 service unavailable, will auto-reconnect."},
      {"ConflictReplacedBeats409", stream_error("409", {child("conflict", {{"type", "replaced"}})}),
       logout({R::kSessionReplaced, 0}, Event::Replaced),
       "info Got stream error indicating client was removed or replaced (conflict=replaced). Logging out."},
      {"OtherConflictLogsOut", stream_error(std::nullopt, {child("conflict", {{"type", "device_removed"}})}),
       logout({R::kSessionReplaced, 0}, Event::LoggedOut),
       "info Got stream error indicating client was removed or replaced (conflict=device_removed). Logging out."},
      {"ConflictWithoutTypeFallsToTheCode", stream_error("401", {child("conflict")}),
       logout({R::kStreamError, 401}, Event::LoggedOut), "info Got 401 stream error (unauthorized). Logging out."},
      {"EmptyConflictTypeFallsToTheCode", stream_error("503", {child("conflict", {{"type", ""}})}), {},
       "info Got 503 service unavailable, will auto-reconnect."},
      {"NotWellFormed", stream_error("999", {child("xml-not-well-formed")}),
       {.event = Event::StreamError, .shut_down = true},
       "warning Stream error <xml-not-well-formed>: closing socket to recycle the stream"},
      {"AckOwed", stream_error(std::nullopt, {child("ack", {{"class", "message"}, {"id", "ABC"}})}),
       {.logged_in = true, .event = Event::StreamError},
       "warning Stream error carrying <ack> (class=message, id=ABC): the server is still owed a transport ack for "
       "that stanza and recycles the stream until it arrives; reconnect follows on stream end"},
      {"FourCharacterCodeIsNoCode", stream_error("5150"), {.logged_in = true, .event = Event::StreamError},
       "warning Unknown stream error: <stream:error code="},
      {"NoCodeNoChildren", stream_error(std::nullopt), {.logged_in = true, .event = Event::StreamError},
       "warning Unknown stream error: <stream:error/>"},
  };
}

class StreamErrorRuleCaseTest : public StreamErrorHandlerTest, public ::testing::WithParamInterface<Case> {};

TEST_P(StreamErrorRuleCaseTest, SetsItsStateEventAndShutdown) {
  const auto& test = GetParam();
  DebugLog log("ferrule::client::node_io");
  handle(test.stanza);

  const auto& want = test.expected;
  EXPECT_EQ(client_->last_stream_error(), want.record);
  EXPECT_EQ(client_->expected_disconnect(), want.expected_disconnect);
  EXPECT_EQ(client_->auto_reconnect(), want.auto_reconnect);
  EXPECT_EQ(client_->is_logged_in(), want.logged_in);
  EXPECT_EQ(client_->reconnect_attempts().load(), want.attempts);
  EXPECT_EQ(client_->rate_limited().load(), want.rate_limited);
  EXPECT_EQ(only_event(), want.event);
  EXPECT_EQ(client_->connection_stop_signal()->is_cancelled(), want.shut_down);
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains(StartsWith(test.log_line)));
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "info Notifying connection shutdown from stream error handler"),
            want.shut_down ? 1 : 0)
      << "no transport is installed: a shutdown still logs and cancels the connection's tasks";
}

INSTANTIATE_TEST_SUITE_P(Rules, StreamErrorRuleCaseTest, ::testing::ValuesIn(rule_cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST_F(StreamErrorHandlerTest, EventsCarryTheCodeTextAndTheStanza) {
  handle(stream_error("429"));
  const auto errors = events_->all<ferrule::events::StreamError>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "429");
  ASSERT_TRUE(errors[0].stanza);
  EXPECT_EQ(errors[0].stanza->tag.view(), "stream:error");

  handle(stream_error("516"));
  const auto logged_out = events_->all<ferrule::events::LoggedOut>();
  ASSERT_EQ(logged_out.size(), 1u);
  EXPECT_FALSE(logged_out[0].on_connect);
  EXPECT_EQ(logged_out[0].reason_code, 401) << "the reason is LoggedOut";
  ASSERT_TRUE(logged_out[0].stanza);
}

TEST_F(StreamErrorHandlerTest, TwoRateLimitErrorsAddTenAttempts) {
  handle(stream_error("429"));
  handle(stream_error("429"));
  EXPECT_EQ(client_->reconnect_attempts().load(), 10u);
}

TEST_F(StreamErrorHandlerTest, UnknownStanzaIsLoggedWithoutPersonalData) {
  DebugLog log("ferrule::client::node_io");
  handle(stream_error(std::nullopt, {child("mystery", {{"jid", "15551234567@u.zaravuzu.net"}, {"token", "s3cr3t"}})}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith("warning Unknown stream error: <stream:error><mystery jid="));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("15551234567")));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("s3cr3t")));
}

TEST(StreamErrorRuleTest, CodesAreComparedAsExactText) {
  const struct {
    const char* code;
    StreamErrorRule rule;
    std::uint16_t status;
  } cases[] = {
      {"515", StreamErrorRule::ServerClosing, 515}, {"516", StreamErrorRule::DeviceRemoved, 516},
      {"401", StreamErrorRule::Unauthorized, 401},  {"409", StreamErrorRule::Replaced, 409},
      {"429", StreamErrorRule::RateLimited, 429},   {"503", StreamErrorRule::Unavailable, 503},
      {"0401", StreamErrorRule::Unknown, 0},        {"+401", StreamErrorRule::Unknown, 0},
      {"40", StreamErrorRule::Unknown, 0},          {"", StreamErrorRule::Unknown, 0},
      {"500", StreamErrorRule::Unknown, 0},
  };
  for (const auto& test : cases) {
    const auto found = classify_stream_error(stream_error(test.code));
    EXPECT_EQ(found.rule, test.rule) << test.code;
    EXPECT_EQ(found.status(), test.status) << test.code;
    EXPECT_EQ(found.code, test.code);
  }
}

TEST(StreamErrorRuleTest, ChildrenDecideWithoutAKnownCode) {
  EXPECT_EQ(classify_stream_error(stream_error("1", {child("ack"), child("xml-not-well-formed")})).rule,
            StreamErrorRule::NotWellFormed)
      << "not-well-formed is looked for first";
  const auto ack = classify_stream_error(stream_error(std::nullopt, {child("ack", {{"id", "x1"}})}));
  EXPECT_EQ(ack.rule, StreamErrorRule::AckOwed);
  EXPECT_EQ(ack.ack_id, "x1");
  EXPECT_EQ(ack.ack_class, "");
  EXPECT_EQ(classify_stream_error(stream_error("515", {child("xml-not-well-formed")})).rule,
            StreamErrorRule::ServerClosing)
      << "a known code wins over the children";
}

}  // namespace
}  // namespace ferrule::handlers::stream_error
