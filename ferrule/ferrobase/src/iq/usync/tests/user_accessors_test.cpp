// What callers read out of one user of a usync answer (LID, usernames,
// business) and the warning for a failed protocol of the result section.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/usync/tests/usync_answers.h"
#include "ferrule/ferrobase/src/iq/usync/user_accessors.h"
#include "testkit/support/log_capture.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using namespace testing;

/// The one user of an answer whose <user> holds `children`.
UsyncUserResult ua_user_of(std::vector<Node> children) {
  auto parsed = parse_response(answer(std::nullopt, {user(pn("1"), std::move(children))}));
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().message());
  if (!parsed || parsed->users.size() != 1) return {};
  return parsed->users[0];
}

Node ua_contact(std::optional<std::string> username) {
  auto builder = NodeBuilder("contact").attr("type", "in");
  if (username) builder = std::move(builder).attr("username", *username);
  return std::move(builder).build();
}

Node ua_username(std::string_view text) { return NodeBuilder("username").string_content(text).build(); }

TEST(UsyncUserAccessorsTest, LidIsAbsentAnErrorOrTheValue) {
  EXPECT_FALSE(user_lid(ua_user_of({ua_contact(std::nullopt)})).has_value());

  const auto failed = user_lid(ua_user_of({with_error("lid", error("429", "slow"))}));
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error().code, 429);

  const auto empty = user_lid(ua_user_of({NodeBuilder("lid").build()}));
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_FALSE(empty->value().has_value());

  const auto found = user_lid(ua_user_of({NodeBuilder("lid").attr_jid("val", lid("77")).build()}));
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(found->value(), lid("77"));
}

TEST(UsyncUserAccessorsTest, UsernamePrefersItsOwnResultAndFallsBackToTheContact) {
  struct Case {
    std::string name;
    std::vector<Node> children;
    UsernameLookup expected;
  };
  std::vector<Case> cases;
  cases.push_back({"own result", {ua_contact("bob"), ua_username("alice")}, {"alice", std::nullopt}});
  cases.push_back({"empty own result hides the contact", {ua_contact("bob"), ua_username("")}, {}});
  cases.push_back({"no own result", {ua_contact("bob")}, {"bob", std::nullopt}});
  cases.push_back({"empty contact username", {ua_contact("")}, {}});
  cases.push_back({"own result failed",
                   {ua_contact("bob"), with_error("username", error("404"))},
                   {"bob", UsyncErrorInfo{.text = std::nullopt, .backoff = std::nullopt, .code = 404}}});
  cases.push_back({"only the first username result counts",
                   {ua_username("first"), ua_username("second")},
                   {"first", std::nullopt}});
  for (auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(user_username(ua_user_of(std::move(test.children))), test.expected);
  }
  EXPECT_EQ(contact_username(ua_user_of({with_error("contact", error("500")), ua_username("x")})), std::nullopt);
}

TEST(UsyncUserAccessorsTest, BusinessGivesTheVerifiedNameOrTheError) {
  EXPECT_FALSE(user_business(ua_user_of({ua_contact(std::nullopt)})).has_value());

  const auto failed = user_business(ua_user_of({with_error("business", error("401"))}));
  ASSERT_TRUE(failed && !failed->has_value());
  EXPECT_EQ(failed->error().code, 401);

  auto named = NodeBuilder("business")
                   .attr_jid("pn_jid", pn("49"))
                   .children({NodeBuilder("verified_name").attr("name", "Shop").attr("serial", "12").build()})
                   .build();
  const auto user = ua_user_of({std::move(named)});
  const auto business = user_business(user);
  ASSERT_TRUE(business && business->has_value() && business->value().has_value());
  EXPECT_EQ(business->value()->name, "Shop");
  EXPECT_EQ(business->value()->serial, "12");
  EXPECT_EQ(user.first(UsyncProtocolResultTag::Business)->get<UsyncBusinessResult>()->pn_jid, pn("49"));

  // A <verified_name> that carries <error> is no verified name and no failure.
  auto refused = NodeBuilder("business")
                     .children({NodeBuilder("verified_name").attr("name", "X").children({error("404")}).build()})
                     .build();
  const auto without = user_business(ua_user_of({std::move(refused)}));
  ASSERT_TRUE(without && without->has_value());
  EXPECT_FALSE(without->value().has_value());
}

TEST(UsyncUserAccessorsTest, ProtocolWarningLooksAtTheFirstSummaryOfItsKindOnly) {
  const auto failed = UsyncErrorInfo{.text = "x", .backoff = std::nullopt, .code = 429};
  const std::vector<UsyncProtocolSummary> summaries{
      {.error = std::nullopt, .refresh = 60, .kind = UsyncProtocolKind::Devices},
      {.error = failed, .refresh = std::nullopt, .kind = UsyncProtocolKind::Devices},
      {.error = failed, .refresh = std::nullopt, .kind = UsyncProtocolKind::Lid},
  };
  EXPECT_EQ(protocol_warning(summaries, UsyncProtocolKind::Devices), std::nullopt);
  EXPECT_EQ(protocol_warning(summaries, UsyncProtocolKind::Picture), std::nullopt);
  EXPECT_EQ(protocol_warning(summaries, UsyncProtocolKind::Lid), "usync lid error 429: x; continuing with returned users");

  testkit::support::LogCapture log("ferrobase::iq::usync");
  log_protocol_warning(summaries, UsyncProtocolKind::Lid);
  log_protocol_warning(summaries, UsyncProtocolKind::Devices);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("usync lid error 429: x; continuing with returned users"), std::string::npos);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::usync
