#include "ferrule/src/client/lifecycle/fetch_props.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::lifecycle::test {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ferrule::ferrobase::store::ab_props::PropertyMap;

Node prop(std::string code, std::string value) {
  return NodeBuilder("prop").attr("config_code", code).attr("config_value", value).build();
}

Node props_node(std::optional<std::string> hash, bool delta, std::vector<Node> entries) {
  auto builder = NodeBuilder("props");
  if (hash) builder = std::move(builder).attr("hash", *hash);
  if (delta) builder = std::move(builder).attr("delta_update", "true");
  return std::move(builder).children(std::move(entries)).build();
}

class FetchPropsTest : public LifecycleFixture {
 protected:
  void SetUp() override {
    LifecycleFixture::SetUp();
    run_until_done(props_->register_codes({865, 909, 9435}));
  }

  template <class T>
  void run_until_done(Task<T> task) {
    auto done = start(std::move(task));
    settle();
    ASSERT_TRUE(*done);
  }
  void run_until_done(Task<void> task) {
    auto done = start(std::move(task));
    settle();
    ASSERT_TRUE(*done);
  }

  /// The hash the latest props request carried, or none.
  std::optional<std::string> sent_hash() {
    const auto requests = written_with_child("props");
    EXPECT_FALSE(requests.empty());
    if (requests.empty()) return std::nullopt;
    const auto& props = requests.back().children()->front();
    EXPECT_EQ(props.attr_str("protocol")->str(), "1");
    const auto hash = props.attr_str("hash");
    return hash ? std::optional<std::string>(hash->str()) : std::nullopt;
  }

  /// Runs one fetch that the server answers with `props`.
  std::expected<void, ferrule::request::IqError> fetch_answered(Node props) {
    auto result = start(fetch_props(client_));
    settle();
    EXPECT_TRUE(answer("props", "result", {std::move(props)}));
    EXPECT_TRUE(result->has_value());
    return result->value_or(std::unexpected(ferrule::request::IqError::timeout()));
  }

  PropertyMap stored() {
    auto out = start(props_->snapshot());
    settle();
    return out->value_or(PropertyMap{});
  }
};

TEST_F(FetchPropsTest, FullAnswerKeepsExactlyTheRegisteredCodesAndRemembersItsHash) {
  DebugLog log("ferrule::client::iq_ops");
  const auto fetched = fetch_answered(props_node("h1", false, {prop("865", "10"), prop("12345", "x"), prop("909", "3")}));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(sent_hash(), std::nullopt);
  EXPECT_EQ(stored(), (PropertyMap{{865, "10"}, {909, "3"}})) << "unregistered code 12345 is not stored";
  EXPECT_TRUE(props_->has_full_snapshot());
  EXPECT_EQ(persistence_->device_snapshot()->props_hash, "h1");
  EXPECT_THAT(log.lines(), Contains("debug Fetching props (full)..."));
  EXPECT_THAT(log.lines(), Contains("debug Props full update received (3 props, hash=Some(\"h1\"))"));
}

TEST_F(FetchPropsTest, LaterFetchAsksForADeltaThatReplacesOnlyTheCodesItCarries) {
  ASSERT_TRUE(fetch_answered(props_node("h1", false, {prop("865", "10"), prop("909", "3")})));
  DebugLog log("ferrule::client::iq_ops");
  ASSERT_TRUE(fetch_answered(props_node("h2", true, {prop("865", "20"), prop("777", "y")})));
  EXPECT_EQ(sent_hash(), "h1");
  EXPECT_EQ(stored(), (PropertyMap{{865, "20"}, {909, "3"}}));
  EXPECT_EQ(persistence_->device_snapshot()->props_hash, "h2");
  EXPECT_THAT(log.lines(), Contains("debug Fetching props with hash for delta update..."));
  EXPECT_THAT(log.lines(), Contains("debug Props delta update received (2 changed props)"));

  // A full answer afterwards leaves exactly what it carries.
  ASSERT_TRUE(fetch_answered(props_node(std::nullopt, false, {prop("909", "4")})));
  EXPECT_EQ(stored(), (PropertyMap{{909, "4"}}));
  EXPECT_EQ(persistence_->device_snapshot()->props_hash, "h2") << "an answer without a hash keeps the stored one";
}

TEST_F(FetchPropsTest, StoredHashIsIgnoredUntilThisProcessHoldsAFullSet) {
  run_until_done(persistence_->modify_device(ferrule::ferrobase::store::device::SetPropsHash{"old"}));
  ASSERT_TRUE(fetch_answered(props_node("h1", true, {prop("865", "1")})));
  EXPECT_EQ(sent_hash(), std::nullopt);
  EXPECT_FALSE(props_->has_full_snapshot()) << "a delta answer is no full set";
}

TEST_F(FetchPropsTest, AnswerForARetiredGenerationChangesNothing) {
  DebugLog log("ferrule::client::iq_ops");
  auto result = start(fetch_props(client_));
  settle();
  run_until_done(props_->begin_generation(4));  // a new login happened meanwhile
  ASSERT_TRUE(answer("props", "result", {props_node("h9", false, {prop("865", "10"), prop("9435", "1")})}));
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE(result->value()) << "a stale answer is dropped, not an error";
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(props_->has_full_snapshot());
  EXPECT_EQ(persistence_->device_snapshot()->props_hash, std::nullopt);
  EXPECT_FALSE(persistence_->device_snapshot()->lid_migrated);
  EXPECT_THAT(log.lines(), Contains("debug Discarding stale props response from connection generation 0"));
}

TEST_F(FetchPropsTest, FailedRequestReturnsItsErrorAndChangesNothing) {
  auto result = start(fetch_props(client_));
  settle();
  ASSERT_TRUE(answer("props", "error"));
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE(result->value());
  EXPECT_EQ(result->value().error().kind(), ferrule::request::IqError::Kind::ServerError);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(persistence_->device_snapshot()->props_hash, std::nullopt);
}

TEST_F(FetchPropsTest, AnswerWithoutPropsIsAParseError) {
  auto result = start(fetch_props(client_));
  settle();
  ASSERT_TRUE(answer("props", "result", {NodeBuilder("other").build()}));
  ASSERT_TRUE(result->has_value());
  ASSERT_FALSE(result->value());
  EXPECT_EQ(result->value().error().kind(), ferrule::request::IqError::Kind::ParseError);
}

TEST_F(FetchPropsTest, LidMigrationIsObservedOnceAndNeverCleared) {
  struct Case {
    const char* value;
    bool migrated_before;
    bool migrated_after;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"1", false, true, true},        {"ENABLED", false, true, true}, {"true", true, true, false},
      {"0", false, false, false},      {"0", true, true, false},       {"yes", false, false, false},
  };
  for (const auto& test : cases) {
    run_until_done(persistence_->modify_device(ferrule::ferrobase::store::device::SetLidMigrated{test.migrated_before}));
    DebugLog log("ferrule::client::lid_pn");
    ASSERT_TRUE(fetch_answered(props_node(std::nullopt, false, {prop("9435", test.value)})));
    EXPECT_EQ(persistence_->device_snapshot()->lid_migrated, test.migrated_after) << test.value;
    const auto line = std::string("info Account is 1:1-LID-migrated (ab prop observation)");
    if (test.logged) {
      EXPECT_THAT(log.lines(), Contains(line)) << test.value;
    } else {
      EXPECT_THAT(log.lines(), Not(Contains(line))) << test.value;
    }
  }
}

TEST_F(FetchPropsTest, SwitchedOffFetchSendsNothingAndKeepsTheDefaults) {
  auto off = Client::create({.runtime = runtime_, .persistence = persistence_, .ab_props = props_,
                             .ab_props_fetch_enabled = false});
  off->begin_run();
  off->attach_connection(sink_);
  DebugLog log("ferrule::client::node_io");
  auto result = start(fetch_props(off));
  settle();
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE(result->value());
  EXPECT_TRUE(written_with_child("props").empty());
  EXPECT_THAT(log.lines(),
              Contains("debug AB props fetch disabled by the client; flags stay at their registry defaults"));
  off->disconnect();
}

}  // namespace
}  // namespace ferrule::client::lifecycle::test
