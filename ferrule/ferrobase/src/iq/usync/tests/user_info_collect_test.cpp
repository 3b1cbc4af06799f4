// The user-info lookup: tokens in the request, and the per-user records of
// the answer with its protocol-level errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/usync/tests/usync_answers.h"
#include "ferrule/ferrobase/src/iq/usync/user_info_query.h"
#include "ferrule/ferrobase/src/iq/usync/usync_query.h"
#include "testkit/support/log_capture.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using namespace testing;

template <typename T>
const T* ui_value(const UserInfoField<T>& field) {
  return field ? std::get_if<T>(&*field) : nullptr;
}

TEST(UsyncUserInfoCollectTest, AsksSixProtocolsInFullModeAndReadsTheAnswer) {
  const auto alice = pn("15550001");
  const std::vector<Jid> users{alice.with_device(4), lid("88")};
  const auto request = build_user_info_query(users, "sid-1");
  const auto& usync = std::get<std::vector<Node>>(*request.content).at(0);
  EXPECT_EQ(usync.as_ref().attr_text("mode")->view(), "full");
  EXPECT_EQ(usync.as_ref().attr_text("context")->view(), "background");
  std::vector<std::string> asked;
  for (const auto& child : *usync.children()->at(0).children())
    asked.emplace_back(std::string_view(child.tag));
  EXPECT_EQ(asked, (std::vector<std::string>{"business", "status", "picture", "devices", "lid", "username"}));
  const auto& list = *usync.children()->at(1).children();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].as_ref().attr("jid")->to_jid(), alice);

  testkit::support::LogCapture log("usync");
  const auto read =
      collect_user_info(answer(std::vector<Node>{NodeBuilder("lid").build()},
                               {user(alice, {NodeBuilder("username").string_content("alice").build()})}));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(*ui_value(read->at(alice).username), "alice");
  EXPECT_FALSE(read->at(alice).devices.has_value());
  EXPECT_TRUE(log.lines().empty()) << "a protocol summary without an error is not worth a warning";
}

TEST(UsyncUserInfoCollectTest, TokensRideOnTheUsersThatHaveOne) {
  const auto alice = pn("15550001");
  const auto bob = lid("88");
  UserInfoRequest request{.users = {alice.with_device(3), bob}, .sid = "s9", .tc_tokens = {}};
  const auto without = build_user_info_query(request);
  const auto& plain_list = *std::get<std::vector<Node>>(*without.content).at(0).children()->at(1).children();
  ASSERT_EQ(plain_list.size(), 2u);
  for (const auto& user : plain_list) EXPECT_FALSE(user.content.has_value() && !user.children()->empty());

  request.tc_tokens.emplace(alice.to_string(), binary::Bytes{1, 2});
  const auto with = build_user_info_query(request);
  const auto& list = *std::get<std::vector<Node>>(*with.content).at(0).children()->at(1).children();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].as_ref().attr("jid")->to_jid(), alice) << "bare";
  ASSERT_NE(list[0].children(), nullptr);
  ASSERT_EQ(list[0].children()->size(), 1u);
  EXPECT_EQ(list[0].children()->at(0).tag.view(), "tctoken");
  EXPECT_EQ(std::get<binary::Bytes>(*list[0].children()->at(0).content), (binary::Bytes{1, 2}));
  EXPECT_TRUE(list[1].children() == nullptr || list[1].children()->empty());
}

TEST(UsyncUserInfoCollectTest, RecordsPerUserWithTheirValuesAndErrors) {
  const auto alice = pn("15550001");
  const auto read = collect_user_info(answer(
      std::vector<Node>{NodeBuilder("devices").build()},
      {user(alice, {devices({0, 7}, "h", std::nullopt), NodeBuilder("picture").attr("id", "123").build(),
                    NodeBuilder("lid").attr_jid("val", lid("900")).build(),
                    NodeBuilder("username").string_content("al").build(),
                    with_error("status", error("403", "denied"))}),
       user(lid("5"), {NodeBuilder("picture").attr("id", "1").build()}),
       user(lid("5"), {NodeBuilder("picture").attr("id", "2").build()})}));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  ASSERT_EQ(read->size(), 2u);
  const auto& info = read->at(alice);
  ASSERT_NE(ui_value(info.devices), nullptr);
  EXPECT_EQ(*ui_value(info.devices), (std::vector<std::uint16_t>{0, 7}));
  EXPECT_EQ(*ui_value(info.picture_id), "123");
  EXPECT_EQ(*ui_value(info.lid), lid("900"));
  EXPECT_EQ(*ui_value(info.username), "al");
  ASSERT_TRUE(info.status.has_value());
  const auto* status_error = std::get_if<UsyncErrorInfo>(&*info.status);
  ASSERT_NE(status_error, nullptr);
  EXPECT_EQ(status_error->code, 403);
  EXPECT_FALSE(info.business.has_value());
  EXPECT_EQ(*ui_value(read->at(lid("5")).picture_id), "2") << "a JID answered twice keeps the later record";
}

TEST(UsyncUserInfoCollectTest, ProtocolLevelErrorsFailExceptUsername) {
  struct Case {
    const char* name;
    Node summary;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"picture 429", with_error("picture", error("429")), "usync picture error 429"},
      {"status without code", with_error("status", error(std::nullopt, "x")),
       "usync status error unknown: x"},
      {"lid with empty text", with_error("lid", error("500", "")), "usync lid error 500"},
      {"username", with_error("username", error("500", "busy")), std::nullopt},
      {"bot", with_error("bot", error("500")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::support::LogCapture log("usync");
    const auto read = collect_user_info(answer(std::vector<Node>{c.summary}, {user(pn("1"), {})}));
    if (c.failure) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().kind(), UsyncParseError::Kind::Protocol);
      EXPECT_EQ(read.error().message(), *c.failure);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(read->size(), 1u);
    }
    const auto lines = log.lines();
    if (std::string_view(c.name) == "username") {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("usync username error 500: busy; continuing with returned users"),
                std::string::npos);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::usync

namespace ferrule::ferrobase::iq::usync {
namespace {

TEST(UsyncResultTypeTest, KnownTextsAndOthers) {
  EXPECT_EQ(UsyncResultType::parse("unknown"), UsyncResultTypeName::Unknown);
  EXPECT_EQ(UsyncResultType::parse("yes"), UsyncResultTypeName::Yes);
  EXPECT_EQ(UsyncResultType::parse("no"), UsyncResultTypeName::No);
  for (const std::string_view other : {"", "Yes", "maybe"}) {
    const auto parsed = UsyncResultType::parse(other);
    EXPECT_TRUE(parsed.is_other());
    EXPECT_EQ(parsed.text(), other);
  }
  EXPECT_EQ(empty_user(), UsyncUser{});
  EXPECT_FALSE(empty_user().jid.has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::usync
