// The account's privacy settings query and the A/B property flag read.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/ab_props/ab_props.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"

namespace ferrule::client::test {
namespace {

namespace stanza = ferrule::ferrobase::stanza;
namespace ab = ferrule::ferrobase::store::ab_props;
using ::testing::Contains;
using PrivacyResult = std::expected<std::vector<stanza::PrivacySetting>, IqError>;

Node account_category(const char* name, const char* value) {
  auto builder = NodeBuilder("category");
  if (name != nullptr) builder = std::move(builder).attr("name", name);
  if (value != nullptr) builder = std::move(builder).attr("value", value);
  return std::move(builder).build();
}

class AccountQueriesTest : public ClientFixture {
 protected:
  void SetUp() override {
    client_ = Client::create({.runtime = runtime_, .ab_props = props_});
    ClientFixture::SetUp();
  }

  /// Runs the query and answers it with `children` in the result.
  PrivacyResult fetch_answered(std::vector<Node> children) {
    auto done = start(client_->fetch_privacy_settings());
    settle();
    EXPECT_EQ(sink_->written.size(), 1u);
    const Node request = sink_->written.back();
    EXPECT_EQ(request.attr_str("xmlns")->view(), "privacy");
    EXPECT_EQ(request.attr_str("type")->view(), "get");
    EXPECT_EQ(request.children()->front().tag.view(), "privacy");
    EXPECT_TRUE(client_->deliver_response(answer(id_of(request), "result", std::move(children))));
    settle();
    sink_->written.clear();
    EXPECT_TRUE(done->has_value());
    return done->has_value() ? std::move(**done) : std::unexpected(IqError::timeout());
  }

  std::shared_ptr<ab::AbProps> props_ = std::make_shared<ab::AbProps>();
};

TEST_F(AccountQueriesTest, PrivacySettingsAreReadInTheServersOrder) {
  DebugLogCapture log("ferrule::client::iq_ops");
  const auto settings = fetch_answered({NodeBuilder("privacy")
                                            .children({account_category("readreceipts", "none"),
                                                       account_category("last", "contacts"),
                                                       account_category("futurething", "maybe")})
                                            .build()});
  ASSERT_TRUE(settings) << settings.error().message();
  ASSERT_EQ(settings->size(), 3u);
  EXPECT_EQ((*settings)[0].category, stanza::PrivacyCategory::parse("readreceipts"));
  EXPECT_EQ((*settings)[0].value, stanza::PrivacyValue::parse("none"));
  EXPECT_EQ((*settings)[1].category, stanza::PrivacyCategory::parse("last"));
  EXPECT_EQ((*settings)[1].value, stanza::PrivacyValue::parse("contacts"));
  EXPECT_EQ((*settings)[2].category, stanza::PrivacyCategory::parse("futurething")) << "unknown names are kept";
  EXPECT_THAT(log.lines(), Contains("debug Fetching privacy settings..."));
}

TEST_F(AccountQueriesTest, PrivacyAnswersThatCannotBeReadAreParseErrors) {
  struct Case {
    const char* name;
    std::vector<Node> children;
    std::string text;  // empty: success with no settings
  };
  const std::vector<Case> cases = {
      {"no categories", {NodeBuilder("privacy").build()}, ""},
      {"missing value",
       {NodeBuilder("privacy").children({account_category("last", "all"), account_category("online", nullptr)}).build()},
       "missing value in category"},
      {"missing name", {NodeBuilder("privacy").children({account_category(nullptr, "all")}).build()},
       "missing name in category"},
      {"no privacy child", {}, "<privacy> child not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = fetch_answered(c.children);
    if (c.text.empty()) {
      ASSERT_TRUE(settings);
      EXPECT_TRUE(settings->empty());
      continue;
    }
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().kind(), IqError::Kind::ParseError);
    EXPECT_THAT(settings.error().debug_string(), ::testing::HasSubstr(c.text));
  }
}

TEST_F(AccountQueriesTest, PrivacyRequestFailuresComeBackUnchanged) {
  auto done = start(client_->fetch_privacy_settings());
  settle();
  ASSERT_EQ(sink_->written.size(), 1u);
  client_->connection_ended();
  settle();
  ASSERT_TRUE(done->has_value());
  ASSERT_FALSE(done->value());
  EXPECT_EQ(done->value().error().kind(), IqError::Kind::NotConnected);
}

TEST_F(AccountQueriesTest, AbFlagIsNoneUntilTheStoreHoldsTheProperty) {
  constexpr ab::AbPropKey kFlag{ab::AbPropDefault::flag(true), "account_query_flag", 4242};
  constexpr ab::AbPropKey kOther{ab::AbPropDefault::flag(false), "account_query_other", 4243};
  auto absent = start(client_->ab_prop_flag(kFlag));
  settle();
  ASSERT_TRUE(absent->has_value());
  EXPECT_EQ(**absent, std::nullopt) << "never received: none, not the default";

  auto stored = start([](std::shared_ptr<ab::AbProps> props) -> Task<bool> {
    std::vector<std::uint32_t> codes{4242, 4243};
    co_await props->register_codes(std::move(codes));
    co_await props->begin_generation(0);
    std::vector<ab::AbProp> answer;
    answer.push_back(ab::AbProp{4242, "false"});
    answer.push_back(ab::AbProp{4243, "1"});
    const auto applied = co_await props->apply_answer(0, std::move(answer), ab::AnswerKind::Full);
    co_return applied.has_value();
  }(props_));
  settle();
  ASSERT_TRUE(stored->has_value());
  ASSERT_TRUE(**stored);
  auto off = start(client_->ab_prop_flag(kFlag));
  auto on = start(client_->ab_prop_flag(kOther));
  settle();
  ASSERT_TRUE(off->has_value());
  ASSERT_TRUE(on->has_value());
  EXPECT_EQ(**off, std::optional<bool>(false));
  EXPECT_EQ(**on, std::optional<bool>(true));

  auto bare = Client::create({.runtime = runtime_});
  auto none = start(bare->ab_prop_flag(kFlag));
  settle();
  ASSERT_TRUE(none->has_value());
  EXPECT_EQ(**none, std::nullopt) << "a client without an A/B store";
}

}  // namespace
}  // namespace ferrule::client::test
