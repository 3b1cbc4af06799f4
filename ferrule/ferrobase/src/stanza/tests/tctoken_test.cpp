#include "ferrule/ferrobase/src/stanza/tctoken.h"

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/hex.h"

namespace ferrule::ferrobase::stanza::tctoken {
namespace {

using binary::Node;
using binary::NodeBuilder;

Node tc_token(std::optional<std::string> type, std::optional<std::string> t, std::optional<Bytes> bytes) {
  auto builder = NodeBuilder("token");
  if (type) builder = std::move(builder).attr("type", *type);
  if (t) builder = std::move(builder).attr("t", *t);
  if (bytes) builder = std::move(builder).bytes(*bytes);
  return std::move(builder).build();
}

Node tc_notification(std::vector<Node> tokens) {
  return NodeBuilder("notification")
      .attr("type", "privacy_token")
      .children({NodeBuilder("tokens").children(std::move(tokens)).build()})
      .build();
}

TEST(TcToken, BuildersCopyTheBytesAsByteContent) {
  const Bytes token{1, 2, 3};
  const Node node = build_node(token);
  EXPECT_EQ(node.tag.view(), "tctoken");
  EXPECT_TRUE(node.attrs.empty());
  ASSERT_TRUE(node.content.has_value());
  EXPECT_EQ(std::get<Bytes>(*node.content), token);
  const Node empty = build_node({});
  ASSERT_TRUE(empty.content.has_value());
  EXPECT_TRUE(std::get<Bytes>(*empty.content).empty());
  const Node cs = build_cstoken_node(token);
  EXPECT_EQ(cs.tag.view(), "cstoken");
  EXPECT_EQ(std::get<Bytes>(*cs.content), token);
}

TEST(TcToken, CstokenIsHmacSha256) {
  // RFC 4231 test case 2.
  const std::string key = "Jefe";
  const std::string data = "what do ya want for nothing?";
  const auto mac = compute_cstoken({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
                                   {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  EXPECT_EQ(testkit::support::lower_hex(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // A key longer than a block acts as its SHA-256 digest.
  const Bytes long_salt(100, 0x5A);
  std::array<std::uint8_t, 32> digest{};
  SHA256(long_salt.data(), long_salt.size(), digest.data());
  const Bytes message{'1', '@', 'l'};
  EXPECT_EQ(compute_cstoken(long_salt, message), compute_cstoken(digest, message));
  // Empty key and message are accepted.
  EXPECT_EQ(testkit::support::lower_hex(compute_cstoken({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(TcToken, ExpiryUsesWholeBuckets) {
  const std::int64_t d = 604800;
  const std::int64_t now = 100 * d + 12345;
  const std::int64_t cutoff = (now / d - 4 + 1) * d;
  const struct {
    std::int64_t timestamp;
    ExpiryConfig config;
    bool expired;
  } cases[] = {
      {cutoff, {d, 4}, false},
      {cutoff - 1, {d, 4}, true},
      {now, {d, 4}, false},
      // duration 0, 1 and -5 all behave as 1: the window is the current second.
      {now, {0, 1}, false},
      {now - 1, {0, 1}, true},
      {now - 1, {1, 1}, true},
      {now - 1, {-5, 1}, true},
      // num_buckets 0 behaves as 1.
      {now / d * d, {d, 0}, false},
      {now / d * d - 1, {d, 0}, true},
      // a duration above 180 days behaves as 180 days.
      {now / kMaxBucketSeconds * kMaxBucketSeconds, {20000000, 1}, false},
      {now / kMaxBucketSeconds * kMaxBucketSeconds - 1, {20000000, 1}, true},
      // a window reaching past the 64-bit range expires nothing.
      {INT64_MIN, {d, INT64_MAX}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_expired_at(c.timestamp, c.config, now), c.expired)
        << c.timestamp << " d=" << c.config.duration << " b=" << c.config.num_buckets;
  }
  EXPECT_TRUE(is_expired(0, {d, 4}));
}

TEST(TcToken, NotificationTokensAreReadInOrder) {
  const auto node = tc_notification({
      tc_token("trusted_contact", "+5", Bytes{1}),
      tc_token("other", std::nullopt, Bytes{2}),
      tc_token(std::nullopt, "7", Bytes{3}),
      NodeBuilder("other").build(),
      tc_token("trusted_contact", "-0", Bytes{}),
      tc_token("trusted_contact", "9", Bytes{4, 5}),
  });
  const auto tokens = parse_notification_tokens(node.as_ref());
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  EXPECT_EQ(*tokens, (std::vector<ReceivedTcToken>{{Bytes{1}, 5}, {Bytes{}, 0}, {Bytes{4, 5}, 9}}));
}

TEST(TcToken, NotificationFailures) {
  const struct {
    Node node;
    std::string error;
  } cases[] = {
      {NodeBuilder("notification").build(), "<tokens> child not found"},
      {NodeBuilder("notification").children({NodeBuilder("other").build()}).build(), "<tokens> child not found"},
      {tc_notification({tc_token("trusted_contact", "1", Bytes{1}), tc_token("trusted_contact", std::nullopt, Bytes{})}),
       "missing required attribute t"},
      {tc_notification({tc_token("trusted_contact", "", Bytes{1})}),
       "invalid timestamp '' in privacy_token notification: cannot parse integer from empty string"},
      {tc_notification({tc_token("trusted_contact", "12a", Bytes{1})}),
       "invalid timestamp '12a' in privacy_token notification: invalid digit found in string"},
      {tc_notification({tc_token("trusted_contact", "-", Bytes{1})}),
       "invalid timestamp '-' in privacy_token notification: invalid digit found in string"},
      {tc_notification({tc_token("trusted_contact", "9223372036854775808", Bytes{1})}),
       "invalid timestamp '9223372036854775808' in privacy_token notification: number too large to fit in target type"},
      {tc_notification({tc_token("trusted_contact", "-9223372036854775809", Bytes{1})}),
       "invalid timestamp '-9223372036854775809' in privacy_token notification: number too small to fit in target "
       "type"},
      // the "t" check comes before the content check
      {tc_notification({tc_token("trusted_contact", "x", std::nullopt)}),
       "invalid timestamp 'x' in privacy_token notification: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    const auto tokens = parse_notification_tokens(c.node.as_ref());
    ASSERT_FALSE(tokens.has_value()) << c.error;
    EXPECT_EQ(tokens.error().message(), c.error);
  }
}

TEST(TcToken, EmptyListsAreNotErrors) {
  const Node no_content =
      NodeBuilder("notification").children({NodeBuilder("tokens").build()}).build();
  const Node only_other = tc_notification({tc_token("other", "1", Bytes{1}), NodeBuilder("x").build()});
  for (const Node* node : {&no_content, &only_other}) {
    const auto tokens = parse_notification_tokens(node->as_ref());
    ASSERT_TRUE(tokens.has_value());
    EXPECT_TRUE(tokens->empty());
  }
}

TEST(TcToken, TokenWithoutBytesIsSkippedWithAWarning) {
  testkit::support::LogCapture capture("TcToken");
  auto text_token = NodeBuilder("token").attr("type", "trusted_contact").attr("t", "3").string_content("abc").build();
  const auto node = tc_notification({std::move(text_token), tc_token("trusted_contact", "4", Bytes{9})});
  const auto tokens = parse_notification_tokens(node.as_ref());
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(*tokens, (std::vector<ReceivedTcToken>{{Bytes{9}, 4}}));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Notification token node has no binary content, skipping"), std::string::npos);
}

TEST(TcToken, OverlongTokenListIsRefused) {
  std::vector<Node> tokens;
  for (std::size_t i = 0; i <= kMaxTokensPerNotification; ++i) tokens.push_back(tc_token("trusted_contact", "1", Bytes{1}));
  const auto node = tc_notification(std::move(tokens));
  const auto read = parse_notification_tokens(node.as_ref());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "privacy_token notification holds more than 1024 tokens");
}

// [SECTION] issue request and answer

binary::Jid tc_jid(std::string_view text) {
  auto parsed = binary::Jid::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : binary::Jid{};
}

Node tc_answer_token(std::optional<std::string> jid, std::optional<std::string> t, std::optional<Bytes> bytes) {
  auto builder = NodeBuilder("token");
  if (jid) builder = std::move(builder).attr("jid", *jid);
  if (t) builder = std::move(builder).attr("t", *t);
  if (bytes) builder = std::move(builder).bytes(*bytes);
  return std::move(builder).build();
}

Node tc_answer(std::vector<Node> tokens) {
  return NodeBuilder("iq")
      .attr("type", "result")
      .children({NodeBuilder("tokens").children(std::move(tokens)).build()})
      .build();
}

TEST(TcTokenIssue, RequestListsOneTokenPerJidInOrder) {
  const std::vector<binary::Jid> jids{tc_jid("111@lid"), tc_jid("222@u.zaravuzu.net")};
  const auto query = build_issue_iq(jids, -42);
  EXPECT_EQ(query.namespace_, "privacy");
  EXPECT_EQ(query.type, iq::IqType::Set);
  EXPECT_EQ(query.to.to_string(), "u.zaravuzu.net");
  EXPECT_FALSE(query.target.has_value());
  EXPECT_FALSE(query.id.has_value());
  EXPECT_FALSE(query.timeout.has_value());
  ASSERT_TRUE(query.content.has_value());
  const auto& body = std::get<std::vector<Node>>(*query.content);
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].tag.view(), "tokens");
  const auto* tokens = body[0].children();
  ASSERT_NE(tokens, nullptr);
  ASSERT_EQ(tokens->size(), 2u);
  for (std::size_t i = 0; i < jids.size(); ++i) {
    const Node& token = (*tokens)[i];
    EXPECT_EQ(token.tag.view(), "token");
    ASSERT_EQ(token.attrs.size(), 3u);
    EXPECT_EQ(token.attrs[0].key.view(), "jid");
    EXPECT_EQ(token.attrs[1].key.view(), "t");
    EXPECT_EQ(token.attrs[2].key.view(), "type");
    EXPECT_EQ(token.attr_str("jid")->view(), jids[i].to_string());
    EXPECT_EQ(token.attr_str("t")->view(), "-42");
    EXPECT_EQ(token.attr_str("type")->view(), "trusted_contact");
    EXPECT_FALSE(token.content.has_value());
  }
}

TEST(TcTokenIssue, RequestWithoutJidsHoldsAnEmptyTokensNode) {
  const auto query = build_issue_iq({}, 5);
  ASSERT_TRUE(query.content.has_value());
  const auto& body = std::get<std::vector<Node>>(*query.content);
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0].tag.view(), "tokens");
  EXPECT_TRUE(body[0].children() == nullptr || body[0].children()->empty());
}

TEST(TcTokenIssue, AnswerTokensAreReadInOrder) {
  const auto a = tc_jid("111@lid");
  const auto b = tc_jid("222@u.zaravuzu.net");
  // A JID-valued attribute (as the decoder produces) reads the same as text.
  auto jid_valued = NodeBuilder("token").attr_jid("jid", b).attr("t", "9223372036854775807").bytes(Bytes{7}).build();
  const auto node = tc_answer({
      tc_answer_token(a.to_string(), "+5", Bytes{1, 2}),
      NodeBuilder("other").attr("jid", "x").build(),
      tc_answer_token(b.to_string(), "-0", Bytes{}),
      std::move(jid_valued),
  });
  const auto tokens = parse_tokens(node.as_ref());
  ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
  EXPECT_EQ(*tokens, (std::vector<TcToken>{{a, Bytes{1, 2}, 5}, {b, Bytes{}, 0}, {b, Bytes{7}, INT64_MAX}}));
}

TEST(TcTokenIssue, AnswerWithoutTokensIsAnEmptyList) {
  const Node cases[] = {
      NodeBuilder("iq").build(),
      NodeBuilder("iq").children({NodeBuilder("other").build()}).build(),
      NodeBuilder("iq").children({NodeBuilder("tokens").build()}).build(),
      tc_answer({NodeBuilder("x").build()}),
  };
  for (const auto& node : cases) {
    const auto tokens = parse_tokens(node.as_ref());
    ASSERT_TRUE(tokens.has_value()) << tokens.error().message();
    EXPECT_TRUE(tokens->empty());
  }
}

TEST(TcTokenIssue, AnswerFailuresReturnNoTokens) {
  const std::string jid = "111@lid";
  const struct {
    Node node;
    std::string error;
  } cases[] = {
      {tc_answer({tc_answer_token(jid, "1", Bytes{1}), tc_answer_token(std::nullopt, "1", Bytes{1})}),
       "missing required attribute jid"},
      {tc_answer({tc_answer_token("not a jid@@", "1", Bytes{1})}), "missing required attribute jid"},
      {tc_answer({tc_answer_token(jid, std::nullopt, Bytes{1})}), "missing required attribute t"},
      {tc_answer({tc_answer_token(jid, "", Bytes{1})}), "invalid timestamp '': cannot parse integer from empty string"},
      {tc_answer({tc_answer_token(jid, "1.5", Bytes{1})}), "invalid timestamp '1.5': invalid digit found in string"},
      {tc_answer({tc_answer_token(jid, "+", Bytes{1})}), "invalid timestamp '+': invalid digit found in string"},
      {tc_answer({tc_answer_token(jid, "9223372036854775808", Bytes{1})}),
       "invalid timestamp '9223372036854775808': number too large to fit in target type"},
      {tc_answer({tc_answer_token(jid, "-9223372036854775809", Bytes{1})}),
       "invalid timestamp '-9223372036854775809': number too small to fit in target type"},
      // the jid check comes first, then "t", then the content
      {tc_answer({tc_answer_token(std::nullopt, std::nullopt, std::nullopt)}), "missing required attribute jid"},
      {tc_answer({tc_answer_token(jid, "x", std::nullopt)}), "invalid timestamp 'x': invalid digit found in string"},
  };
  for (const auto& c : cases) {
    const auto tokens = parse_tokens(c.node.as_ref());
    ASSERT_FALSE(tokens.has_value()) << c.error;
    EXPECT_EQ(tokens.error().message(), c.error);
  }
}

TEST(TcTokenIssue, AnswerTokenWithoutBytesIsSkippedWithARedactedWarning) {
  testkit::support::LogCapture capture("TcToken");
  const auto a = tc_jid("15550001111@u.zaravuzu.net");
  auto text_token = NodeBuilder("token").attr("jid", a.to_string()).attr("t", "3").string_content("abc").build();
  const auto node = tc_answer({std::move(text_token), tc_answer_token(a.to_string(), "4", Bytes{9})});
  const auto tokens = parse_tokens(node.as_ref());
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(*tokens, (std::vector<TcToken>{{a, Bytes{9}, 4}}));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Token node for "), std::string::npos);
  EXPECT_NE(lines[0].find(" has no binary content, skipping"), std::string::npos);
  EXPECT_EQ(lines[0].find("15550001111"), std::string::npos) << lines[0];
}

TEST(TcTokenIssue, OverlongAnswerIsRefused) {
  std::vector<Node> tokens;
  for (std::size_t i = 0; i <= kMaxTokensPerAnswer; ++i) tokens.push_back(tc_answer_token("1@u.zaravuzu.net", "1", Bytes{1}));
  const auto node = tc_answer(std::move(tokens));
  const auto read = parse_tokens(node.as_ref());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "token list holds more than 1024 tokens");
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza::tctoken
