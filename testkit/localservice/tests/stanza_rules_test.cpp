#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/rule_book.h"
#include "testkit/localservice/stanzas.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;

Node ping_iq() {
  return NodeBuilder("iq")
      .attr("id", "7")
      .attr("type", "get")
      .attr("xmlns", "w:p")
      .attr_jid("to", ferrule::ferrobase::binary::Jid::parse("u.zaravuzu.net").value())
      .children({NodeBuilder("ping").build()})
      .build();
}

struct MatchCase {
  const char* name;
  Match match;
  bool expected;
};

TEST(MatchTest, EachConditionDecides) {
  const auto stanza = ping_iq();
  const std::vector<MatchCase> cases = {
      {"any", Match::any(), true},
      {"tag", Match::tag("iq"), true},
      {"other tag", Match::tag("message"), false},
      {"iq type", Match::iq("get"), true},
      {"other iq type", Match::iq("set"), false},
      {"attribute", Match::tag("iq").attr("xmlns", "w:p"), true},
      {"attribute value differs", Match::tag("iq").attr("xmlns", "w:q"), false},
      {"JID attribute by its text", Match::any().attr("to", "u.zaravuzu.net"), true},
      {"attribute present", Match::any().has_attr("id"), true},
      {"attribute absent", Match::any().has_attr("from"), false},
      {"child", Match::iq("get").child(Match::tag("ping")), true},
      {"missing child", Match::iq("get").child(Match::tag("pong")), false},
      {"predicate", Match::any().where("two children", [](const Node& n) { return n.children()->size() == 2; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.match.matches(stanza), c.expected) << c.name;
}

TEST(MatchTest, DescribesWhatItAsksFor) {
  const auto match = Match::iq("get").has_attr("id").child(Match::tag("ping")).where("odd", [](const Node&) { return true; });
  EXPECT_EQ(match.describe(), "<iq type=\"get\" id> with a child <ping> where odd");
  EXPECT_EQ(Match::any().describe(), "<*>");
}

TEST(NodeTextTest, ShowsAttributesTextBytesAndChildren) {
  const auto node = NodeBuilder("message")
                        .attr("id", "1")
                        .children({NodeBuilder("body").string_content("hi").build(),
                                   NodeBuilder("enc").bytes({1, 2, 3}).build(), NodeBuilder("x").build()})
                        .build();
  EXPECT_EQ(to_text(node), "<message id=\"1\"><body>hi</body><enc>[3 bytes]</enc><x/></message>");
}

std::vector<Node> run_replies(const Script& script, const Node* trigger) {
  std::vector<Node> out;
  for (const auto& step : script.steps()) {
    if (const auto* reply = std::get_if<step::Reply>(&step)) {
      for (auto& node : reply->build(ReplyContext{trigger, nullptr, 1})) out.push_back(std::move(node));
    }
  }
  return out;
}

TEST(RuleBookTest, NewestMatchingRuleFiresAndCountedRulesExpire) {
  RuleBook rules;
  rules.when(Match::tag("iq"), Script().send(NodeBuilder("general").build()));
  rules.when(Match::iq("get"), Script().send(NodeBuilder("specific").build()), 2);
  rules.when(Match::tag("message"), Script().send(NodeBuilder("never").build()));
  const auto stanza = ping_iq();
  for (const char* expected : {"specific", "specific", "general", "general"}) {
    const auto script = rules.fire(stanza);
    ASSERT_TRUE(script);
    const auto sent = run_replies(*script, &stanza);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tag.view(), expected);
  }
  EXPECT_EQ(rules.size(), 2u);
}

TEST(RuleBookTest, RemovedAndZeroTimeRulesNeverFire) {
  RuleBook rules;
  const auto id = rules.when(Match::any(), Script().send(NodeBuilder("a").build()));
  rules.when(Match::any(), Script().send(NodeBuilder("b").build()), 0);
  rules.remove(id);
  EXPECT_FALSE(rules.fire(ping_iq()));
  rules.on_login(Script().send(NodeBuilder("success").build()));
  rules.clear();
  EXPECT_EQ(rules.size(), 0u);
  EXPECT_TRUE(rules.login_script().empty());
}

TEST(StanzasTest, ResultAndErrorEchoTheRequestAndAnswerFromItsAddressee) {
  const auto request = ping_iq();
  EXPECT_EQ(to_text(stanzas::result_for(request)), "<iq id=\"7\" type=\"result\" from=\"u.zaravuzu.net\"/>");
  EXPECT_EQ(to_text(stanzas::error_for(request, 404, "item-not-found")),
            "<iq id=\"7\" type=\"error\" from=\"u.zaravuzu.net\"><error code=\"404\" text=\"item-not-found\"/></iq>");
  const auto replies = run_replies(Script().reply(stanzas::iq_result({NodeBuilder("pong").build()})), &request);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(to_text(replies[0]), "<iq id=\"7\" type=\"result\" from=\"u.zaravuzu.net\"><pong/></iq>");
  // A push has no trigger to answer.
  EXPECT_TRUE(run_replies(Script().reply(stanzas::iq_result()), nullptr).empty());
}

TEST(StanzasTest, ServerStanzas) {
  EXPECT_EQ(to_text(stanzas::stream_error("515")), "<stream:error code=\"515\"/>");
  EXPECT_EQ(to_text(stanzas::stream_conflict("replaced")), "<stream:error><conflict type=\"replaced\"/></stream:error>");
  EXPECT_EQ(to_text(stanzas::success("", 5)), "<success t=\"5\"/>");
  EXPECT_EQ(to_text(stanzas::failure("405")), "<failure reason=\"405\"/>");
}

}  // namespace
}  // namespace testkit::localservice
