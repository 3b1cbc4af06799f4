#include "ferrule/ferrobase/binary/src/attr_parser.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::binary {
namespace {

struct Fixture {
  std::vector<std::string> texts;
  NodeRef node;
  explicit Fixture(std::vector<std::pair<std::string, std::string>> attrs) {
    texts.reserve(attrs.size() * 2);
    for (auto& [k, v] : attrs) {
      texts.push_back(k);
      texts.push_back(v);
    }
    for (std::size_t i = 0; i < texts.size(); i += 2) {
      node.attrs.push_back(AttrRef{TextRef::slice(texts[i]), AttrValueRef(TextRef::slice(texts[i + 1]))});
    }
  }
};

TEST(AttrParserNumbers, U64AndI64) {
  Fixture f({{"a", "+42"},
             {"b", "-1"},
             {"c", ""},
             {"d", "+"},
             {"e", "18446744073709551616"},
             {"f", "-9223372036854775808"},
             {"g", "-9223372036854775809"},
             {"h", "18446744073709551615"},
             {"i", "0042"}});
  AttrParser p(f.node);
  EXPECT_EQ(p.optional_u64("a"), 42u);
  EXPECT_EQ(p.optional_u64("b"), std::nullopt);
  EXPECT_EQ(p.optional_u64("c"), std::nullopt);
  EXPECT_EQ(p.optional_u64("d"), std::nullopt);
  EXPECT_EQ(p.optional_u64("e"), std::nullopt);
  EXPECT_EQ(p.optional_i64("f"), INT64_MIN);
  EXPECT_EQ(p.optional_i64("g"), std::nullopt);
  EXPECT_EQ(p.optional_u64("h"), UINT64_MAX);
  EXPECT_EQ(p.optional_i64("i"), 42);
  EXPECT_EQ(p.optional_u64("absent"), std::nullopt);
  ASSERT_EQ(p.errors().size(), 5u);
  EXPECT_EQ(p.errors()[0].text(), "Failed to parse u64 from '-1' for key 'b': invalid digit found in string");
  EXPECT_EQ(p.errors()[1].text(), "Failed to parse u64 from '' for key 'c': cannot parse integer from empty string");
  EXPECT_EQ(p.errors()[2].text(), "Failed to parse u64 from '+' for key 'd': invalid digit found in string");
  EXPECT_EQ(p.errors()[3].text(),
            "Failed to parse u64 from '18446744073709551616' for key 'e': number too large to fit in target type");
  EXPECT_EQ(p.errors()[4].text(),
            "Failed to parse i64 from '-9223372036854775809' for key 'g': number too small to fit in target type");
}

TEST(AttrParserBool, Texts) {
  for (const std::string t : {"true", "True", "TRUE", "1", "t", "T"}) EXPECT_EQ(parse_bool_text(t), true) << t;
  for (const std::string t : {"false", "False", "FALSE", "0", "f", "F"}) EXPECT_EQ(parse_bool_text(t), false) << t;
  for (const std::string t : {"yes", "tRUE", "", " 1"}) EXPECT_EQ(parse_bool_text(t), std::nullopt) << t;
  Fixture f({{"a", "True"}, {"b", "yes"}});
  AttrParser p(f.node);
  EXPECT_EQ(p.optional_bool("a"), true);
  EXPECT_EQ(p.optional_bool("b"), std::nullopt);
  ASSERT_EQ(p.errors().size(), 1u);
  EXPECT_EQ(p.errors()[0].text(), "Failed to parse bool from 'yes' for key 'b'");
}

TEST(AttrParserJid, RequiredOptionalAndTry) {
  Fixture f({{"ok", "1@lid"}, {"bad", "x@nowhere"}});
  f.node.attrs.push_back(AttrRef{TextRef::from_static("s"), AttrValueRef(JidRef{TextRef::slice("7"), JidServer::Bot})});
  AttrParser p(f.node);
  EXPECT_EQ(p.optional_jid("missing"), std::nullopt);
  EXPECT_TRUE(p.errors().empty());
  EXPECT_EQ(p.jid("missing"), std::nullopt);
  EXPECT_EQ(p.optional_jid("ok")->to_string(), "1@lid");
  EXPECT_EQ(p.optional_jid("s")->to_string(), "7@bot");
  EXPECT_EQ(p.optional_jid("bad"), std::nullopt);
  ASSERT_EQ(p.errors().size(), 2u);
  EXPECT_EQ(p.errors()[0].text(), "Required attribute 'missing' not found");
  EXPECT_EQ(p.errors()[1].text(), "Invalid JID: x@nowhere");

  const auto tried = p.try_optional_jid("bad");
  ASSERT_FALSE(tried);
  EXPECT_EQ(tried.error().kind(), BinaryError::Kind::Jid);
  EXPECT_EQ(p.errors().size(), 2u);
  const auto absent = p.try_optional_jid("missing");
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);

  const auto finished = p.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().kind(), BinaryError::Kind::AttrList);
  ASSERT_EQ(finished.error().errors().size(), 2u);
  EXPECT_EQ(finished.error().errors()[0].text(), "Required attribute 'missing' not found");
}

TEST(AttrParserFinish, OneErrorIsStillAList) {
  Fixture f({{"n", "x"}, {"id", "abc"}});
  AttrParser clean(f.node);
  EXPECT_EQ(clean.optional_string("id")->view(), "abc");
  EXPECT_TRUE(clean.finish());

  AttrParser p(f.node);
  const auto missing = p.required_string("to");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), BinaryError::Kind::MissingAttr);
  EXPECT_EQ(missing.error().text(), "to");
  EXPECT_TRUE(p.errors().empty());
  (void)p.optional_u64("n");
  const auto finished = p.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().errors().size(), 1u);
}

TEST(NodeAttrParserOwned, BoolAndJid) {
  const Node node = NodeBuilder("iq")
                        .attr("flag", "f")
                        .attr("to", "1@nowhere")
                        .attr_jid("from", Jid{CompactText("2"), JidServer::Lid})
                        .build();
  NodeAttrParser p(node);
  EXPECT_EQ(p.optional_bool("flag"), false);
  EXPECT_EQ(p.jid("from", true)->to_string(), "2@lid");
  EXPECT_EQ(p.jid("to", true), std::nullopt);
  EXPECT_EQ(p.jid("nope", false), std::nullopt);
  EXPECT_EQ(p.get("nope", true), nullptr);
  ASSERT_EQ(p.errors().size(), 2u);
  EXPECT_EQ(p.errors()[0].kind(), BinaryError::Kind::Jid);
  EXPECT_EQ(p.errors()[0].jid_error().text(), "unknown server: nowhere");
  EXPECT_FALSE(p.finish());
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
