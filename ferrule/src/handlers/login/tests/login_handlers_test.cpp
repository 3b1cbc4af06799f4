// The <success> and <failure> handlers through their entry points on a
// client with an in-memory connection, a device record and an event bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/src/client/lifecycle/post_login.h"
#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "ferrule/src/handlers/login/failure_handler.h"
#include "ferrule/src/handlers/login/failure_stanza.h"
#include "ferrule/src/handlers/login/success_handler.h"
#include "ferrule/src/handlers/tests/support/event_recorder.h"

namespace ferrule::handlers::login {
namespace {

using namespace std::chrono_literals;
using ferrule::client::StreamErrorRecord;
using ferrule::client::lifecycle::test::DebugLog;
using ferrule::client::lifecycle::test::LifecycleFixture;
using ferrule::client::lifecycle::test::own_lid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::handlers::test::EventRecorder;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

Node stanza(std::string tag, std::vector<std::pair<std::string, std::string>> attrs = {}) {
  Node node{ferrule::ferrobase::binary::CompactText(tag)};
  for (auto& [key, value] : attrs) {
    node.attrs.push_back(ferrule::ferrobase::binary::CompactText(key),
                         ferrule::ferrobase::binary::AttrValue(ferrule::ferrobase::binary::CompactText(value)));
  }
  return node;
}

class LoginHandlersTest : public LifecycleFixture {
 protected:
  void SetUp() override {
    LifecycleFixture::SetUp();
    (void)bus_->subscribe(events_, ferrule::events::InterestMask::all());
    ASSERT_TRUE(client_->install_lifecycle_services(services_));
  }
  bool success(Node node) {
    auto done = start(handle_success(client_, std::make_shared<const Node>(std::move(node))));
    settle();
    return done->has_value() && **done;
  }
  bool failure(Node node) {
    auto done = start(handle_failure(client_, std::make_shared<const Node>(std::move(node))));
    settle();
    return done->has_value() && **done;
  }
  /// Whether a post-login sequence ran (it always sends the active IQ).
  [[nodiscard]] std::size_t sequences_started() const { return written_with_child("active").size(); }

  std::shared_ptr<EventRecorder> events_ = std::make_shared<EventRecorder>();
};

TEST_F(LoginHandlersTest, SuccessLogsInOnceAndStartsThePostLoginSequence) {
  DebugLog log("ferrule::client::node_io");
  client_->rate_limited().store(true);
  clock_.advance(5s);
  const auto state = client_->state_changed().listen();

  ASSERT_TRUE(success(stanza("success", {{"lid", own_lid().to_string()}})));
  EXPECT_TRUE(client_->is_logged_in());
  EXPECT_EQ(client_->connection_generation(), 1u);
  EXPECT_EQ(client_->logged_in_generation().load(), 1u);
  EXPECT_TRUE(state->is_fired()) << "state_changed woke its listeners";
  EXPECT_FALSE(client_->rate_limited().load());
  const auto expected_mark = ferrule::client::lifecycle::connected_mark(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.now().time_since_epoch()));
  EXPECT_EQ(client_->connected_at().load(), expected_mark);
  EXPECT_GT(client_->connected_at().load(), 0u) << "0 keeps meaning never";
  EXPECT_EQ(sequences_started(), 1u);
  EXPECT_THAT(log.lines(), Contains("info Successfully authenticated with ZaravUzu servers! (gen=1)"));

  ASSERT_TRUE(success(stanza("success", {{"lid", own_lid().to_string()}})));
  EXPECT_EQ(client_->connection_generation(), 1u) << "a duplicate changes nothing";
  EXPECT_EQ(sequences_started(), 1u);
  EXPECT_THAT(log.lines(), Contains("debug Ignoring duplicate <success> stanza (already logged in)"));
}

TEST_F(LoginHandlersTest, SuccessWhileTheClientEndsTheConnectionDoesNotLogIn) {
  DebugLog log("ferrule::client::node_io");
  client_->set_expected_disconnect(true);
  ASSERT_TRUE(success(stanza("success", {{"lid", own_lid().to_string()}})));
  EXPECT_FALSE(client_->is_logged_in());
  EXPECT_EQ(client_->connection_generation(), 0u);
  EXPECT_EQ(sequences_started(), 0u);
  EXPECT_THAT(log.lines(), Contains("debug Ignoring <success> stanza: expected disconnect pending"));
}

TEST_F(LoginHandlersTest, UnreadableLidIsLoggedRedactedAndTheLoginGoesOnWithoutIt) {
  DebugLog log("ferrule::client::node_io");
  ASSERT_TRUE(success(stanza("success", {{"lid", "12345@nowhere.example"}})));
  EXPECT_TRUE(client_->is_logged_in());
  EXPECT_EQ(sequences_started(), 1u) << "the sequence starts without a LID";
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains(HasSubstr("warning Failed to parse LID from success stanza: id#")));
  for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr("12345"))) << "the value is never logged in clear";
  EXPECT_EQ(persistence_->device_snapshot()->lid, own_lid()) << "the stored LID stays";
}

TEST_F(LoginHandlersTest, MissingLidIsWarnedAndTheLoginGoesOn) {
  DebugLog log("ferrule::client::node_io");
  ASSERT_TRUE(success(stanza("success")));
  EXPECT_EQ(sequences_started(), 1u);
  EXPECT_THAT(log.lines(), Contains("warning LID not found in <success> stanza. Group messaging may fail."));
}

TEST_F(LoginHandlersTest, NewLidFromTheServerIsStoredAndLoggedOnlyRedacted) {
  DebugLog log("ferrule::client::node_io");
  const auto lid = *ferrule::ferrobase::binary::Jid::parse("4242424242@lid");
  ASSERT_TRUE(success(stanza("success", {{"lid", lid.to_string()}})));
  EXPECT_EQ(persistence_->device_snapshot()->lid, lid);
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains(HasSubstr("debug Updating LID from server to 'id#")));
  for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr("4242424242")));
}

struct FailureCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> attrs;
  StreamErrorRecord record;
  bool auto_reconnect;
  bool expected_disconnect;
  const char* event;
  const char* log_line;
};

void PrintTo(const FailureCase& test, std::ostream* out) { *out << test.name; }

std::vector<FailureCase> failure_cases() {
  return {
      {"LoggedOut401", {{"reason", "401"}}, {1, 401}, false, true, "LoggedOut",
       "warning Got LoggedOut connect failure, logging out: <failure"},
      {"AccountLocked403", {{"reason", "403"}}, {3, 403}, false, true, "LoggedOut",
       "warning Got AccountLocked connect failure, logging out: <failure"},
      {"UnknownLogout406IsIndex4", {{"reason", "406"}}, {4, 406}, false, true, "LoggedOut",
       "warning Got UnknownLogout connect failure, logging out: <failure"},
      {"Outdated405IsIndex5", {{"reason", "405"}}, {5, 405}, false, true, "ClientOutdated",
       "error Client is outdated and was rejected by server."},
      {"TempBanned", {{"reason", "402"}, {"code", "105"}, {"expire", "3600"}}, {2, 402}, false, true, "TemporaryBan",
       "warning Temporary ban connect failure: <failure"},
      {"TempBannedWithoutExpiry", {{"reason", "402"}, {"code", "105"}}, {2, 402}, false, true, "ConnectFailure",
       "warning Unknown connect failure: <failure"},
      {"TempBannedBeyondMilliseconds", {{"reason", "402"}, {"code", "101"}, {"expire", "9223372036854776"}}, {2, 402},
       false, true, "ConnectFailure",
       "warning Unknown connect failure: <failure"},
      {"ServiceUnavailableReconnects", {{"reason", "503"}}, {13, 503}, true, false, "ConnectFailure",
       "warning Unknown connect failure: <failure"},
      {"InternalErrorReconnects", {{"reason", "500"}}, {11, 500}, true, false, "ConnectFailure",
       "warning Unknown connect failure: <failure"},
      {"NoReason", {}, {14, 0}, false, true, "ConnectFailure", "warning Unknown connect failure: <failure"},
      {"UnlistedReasonKeepsItsCode", {{"reason", "499"}}, {14, 499}, false, true, "ConnectFailure",
       "warning Unknown connect failure: <failure"},
      {"BadUserAgent", {{"reason", "409"}}, {6, 409}, false, true, "ConnectFailure",
       "warning Unknown connect failure: <failure"},
  };
}

class FailureCaseTest : public LoginHandlersTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureCaseTest, RecordsTheReasonDecidesTheReconnectAndPublishes) {
  const auto& test = GetParam();
  DebugLog log("ferrule::client::node_io");
  ASSERT_TRUE(failure(stanza("failure", test.attrs)));
  EXPECT_EQ(client_->last_stream_error(), test.record);
  EXPECT_EQ(client_->auto_reconnect(), test.auto_reconnect);
  EXPECT_EQ(client_->expected_disconnect(), test.expected_disconnect);
  EXPECT_TRUE(client_->connection_stop_signal()->is_cancelled()) << "the connection's tasks end";
  EXPECT_THAT(log.lines(), Contains(StartsWith(test.log_line)));

  const std::string event = test.event;
  EXPECT_EQ(events_->all<ferrule::events::LoggedOut>().size(), event == "LoggedOut" ? 1u : 0u);
  EXPECT_EQ(events_->all<ferrule::events::ClientOutdated>().size(), event == "ClientOutdated" ? 1u : 0u);
  EXPECT_EQ(events_->all<ferrule::events::TemporaryBan>().size(), event == "TemporaryBan" ? 1u : 0u);
  EXPECT_EQ(events_->all<ferrule::events::ConnectFailure>().size(), event == "ConnectFailure" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Reasons, FailureCaseTest, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(LoginHandlersTest, TemporaryBanCarriesItsReasonIndexCodeAndExpiry) {
  ASSERT_TRUE(failure(stanza("failure", {{"reason", "402"}, {"code", "105"}, {"expire", "3600"}})));
  ASSERT_TRUE(failure(stanza("failure", {{"reason", "402"}, {"code", "106"}, {"expire", "60"}})));
  ASSERT_TRUE(failure(stanza("failure", {{"reason", "402"}, {"code", "777"}, {"expire", "1"}})));
  const auto bans = events_->all<ferrule::events::TemporaryBan>();
  ASSERT_EQ(bans.size(), 3u);
  EXPECT_EQ(bans[0].ban_reason, 5);
  EXPECT_EQ(bans[0].code, 105);
  EXPECT_EQ(bans[0].expire_seconds, 3600);
  EXPECT_EQ(bans[1].ban_reason, 4);
  EXPECT_EQ(bans[2].ban_reason, 5) << "an unlisted code";
  EXPECT_TRUE(bans[0].stanza);
}

TEST_F(LoginHandlersTest, LogoutCarriesItsMessageAndConnectFailureItsText) {
  ASSERT_TRUE(failure(stanza("failure", {{"reason", "401"}, {"logout_message_header", "Bye"}})));
  ASSERT_TRUE(failure(stanza("failure", {{"reason", "403"}})));
  ASSERT_TRUE(failure(stanza("failure", {{"reason", "418"}, {"message", "who are you"}})));
  const auto logouts = events_->all<ferrule::events::LoggedOut>();
  ASSERT_EQ(logouts.size(), 2u);
  EXPECT_TRUE(logouts[0].on_connect);
  EXPECT_EQ(logouts[0].reason_code, 401);
  EXPECT_EQ(logouts[0].message_header, "Bye");
  EXPECT_EQ(logouts[0].message_subtext, std::nullopt);
  EXPECT_EQ(logouts[1].message_header, std::nullopt) << "no message without header and subtext";
  const auto failures = events_->all<ferrule::events::ConnectFailure>();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].reason_code, 418);
  EXPECT_EQ(failures[0].message, "who are you");
}

TEST(FailureStanzaTest, ParsesEveryField) {
  const auto parsed = parse_failure(stanza("failure", {{"reason", "402"},
                                                       {"location", "frc"},
                                                       {"code", "2147483648"},
                                                       {"expire", "+10"},
                                                       {"url", "u"},
                                                       {"logout_message_subtext", "s"},
                                                       {"logout_message_locale", "en"}}));
  EXPECT_EQ(parsed.reason_index(), 2u);
  EXPECT_EQ(parsed.reason_code(), 402u);
  EXPECT_EQ(parsed.location, "frc");
  EXPECT_EQ(parsed.code, std::nullopt) << "only codes below 2^31";
  EXPECT_EQ(parsed.expire, 10u) << "a leading + is allowed";
  EXPECT_EQ(parsed.url, "u");
  EXPECT_EQ(parsed.message, std::nullopt);
  const auto message = logout_message(parsed);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->header, std::nullopt);
  EXPECT_EQ(message->subtext, "s");

  const auto unreadable = parse_failure(stanza("failure", {{"reason", "4x1"}}));
  EXPECT_EQ(unreadable.reason_index(), 14u);
  EXPECT_EQ(unreadable.reason_code(), 0u);
}

}  // namespace
}  // namespace ferrule::handlers::login
