#include "ferrule/ferrobase/src/stanza/business_notification.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::stanza::business {
namespace {

using binary::Node;
using binary::NodeBuilder;
using BnKind = BusinessChange::Kind;

Node bn_stanza(std::vector<Node> children, bool with_children = true) {
  auto builder = NodeBuilder("notification").attr("type", "business").attr("from", "1@u.zaravuzu.net");
  if (with_children) builder = std::move(builder).children(std::move(children));
  return std::move(builder).build();
}

Node bn_product(std::string_view id) {
  return NodeBuilder("product").children({NodeBuilder("id").string_content(id).build()}).build();
}

TEST(BusinessNotification, EmptyStanzaIsUnknown) {
  const auto read = parse_notification(bn_stanza({}, false).as_ref());
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->from, binary::Jid::with_user("1"));
  EXPECT_EQ(read->id, "");
  EXPECT_EQ(read->timestamp, 0);
  EXPECT_EQ(read->change.kind, BnKind::Unknown);
  EXPECT_EQ(type_text(read->change.kind), "unknown");
}

TEST(BusinessNotification, ChangeKinds) {
  const struct {
    std::vector<Node> children;
    BnKind kind;
    std::vector<std::string> ids;
  } cases[] = {
      {{NodeBuilder("remove").attr("jid", "5@u.zaravuzu.net").build()}, BnKind::RemoveJid, {}},
      {{NodeBuilder("remove").attr("jid", "not a jid").attr("hash", "h").build()}, BnKind::RemoveHash, {}},
      {{NodeBuilder("remove").build(), NodeBuilder("profile").build()}, BnKind::Profile, {}},
      {{NodeBuilder("profile").attr("hash", "h").build()}, BnKind::ProfileHash, {}},
      {{NodeBuilder("profile").build(),
        NodeBuilder("product_catalog").children({bn_product("p1")}).build()},
       BnKind::Profile,
       {}},
      {{NodeBuilder("product_catalog")
            .children({NodeBuilder("collection").attr("id", "c1").build(),
                       NodeBuilder("collection").attr("id", "c2").build()})
            .build()},
       BnKind::Collection,
       {"c1", "c2"}},
      {{NodeBuilder("product_catalog")
            .children({NodeBuilder("collection").attr("id", "c1").build(), bn_product("p1"),
                       NodeBuilder("product")
                           .children({NodeBuilder("id").bytes({'p', '2'}).build()})
                           .build(),  // byte content contributes nothing
                       NodeBuilder("product").build()})
            .build()},
       BnKind::Product,
       {"p1"}},
      {{NodeBuilder("product_catalog").build()}, BnKind::Unknown, {}},
      {{NodeBuilder("verified_name").attr("jid", "5@u.zaravuzu.net").build()}, BnKind::VerifiedNameJid, {}},
      {{NodeBuilder("verified_name").attr("hash", "vh").build()}, BnKind::VerifiedNameHash, {}},
      {{NodeBuilder("verified_name").build(), NodeBuilder("profile").build()}, BnKind::Profile, {}},
      {{NodeBuilder("subscriptions").build()}, BnKind::Unknown, {}},
      {{NodeBuilder("other").build()}, BnKind::Unknown, {}},
  };
  for (const auto& c : cases) {
    const auto read = parse_notification(bn_stanza(c.children).as_ref());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->change.kind, c.kind) << type_text(c.kind);
    EXPECT_EQ(read->change.ids, c.ids) << type_text(c.kind);
  }
}

TEST(BusinessNotification, PayloadsOfJidAndHashKinds) {
  const auto removed = parse_notification(
      bn_stanza({NodeBuilder("remove").attr("jid", "5@u.zaravuzu.net").attr("hash", "h").build()}).as_ref());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->change.jid, binary::Jid::with_user("5"));
  const auto verified = parse_notification(
      bn_stanza({NodeBuilder("verified_name").attr("hash", "vh").attr("name", "Shop").build()}).as_ref());
  ASSERT_TRUE(verified.has_value());
  EXPECT_EQ(verified->change.hash, "vh");
  ASSERT_TRUE(verified->change.verified_name.has_value());
  EXPECT_EQ(verified->change.verified_name->name, "Shop");
}

TEST(BusinessNotification, Subscriptions) {
  const auto read = parse_notification(
      bn_stanza({NodeBuilder("subscriptions")
                     .children({NodeBuilder("subscription")
                                    .attr("id", "s1")
                                    .attr("status", "active")
                                    .attr("subscription_end_time", "9223372036854775808")
                                    .attr("subscription_creation_time", "+12")
                                    .build(),
                                NodeBuilder("subscription").attr("id", "s2").build(),  // no status: skipped
                                NodeBuilder("subscription")
                                    .attr("id", "s3")
                                    .attr("status", "x")
                                    .attr("subscription_end_time", "9223372036854775807")
                                    .build()})
                     .build()})
          .as_ref());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->change.kind, BnKind::Subscriptions);
  EXPECT_EQ(read->change.subscriptions,
            (std::vector<BusinessSubscription>{{"s1", "active", std::nullopt, 12},
                                               {"s3", "x", INT64_MAX, std::nullopt}}));
}

TEST(BusinessNotification, Failures) {
  const struct {
    Node node;
    std::string error;
  } cases[] = {
      {NodeBuilder("iq").build(), "expected <notification>, got <iq>"},
      {NodeBuilder("notification").attr("type", "Business").attr("from", "1@u.zaravuzu.net").build(),
       "expected type='business'"},
      {NodeBuilder("notification").attr("from", "1@u.zaravuzu.net").build(), "expected type='business'"},
      {NodeBuilder("notification").attr("type", "business").build(), "notification missing required 'from' attribute"},
      {NodeBuilder("notification").attr("type", "business").attr("from", "nope").build(),
       "notification missing required 'from' attribute"},
      {NodeBuilder("notification")
           .attr("type", "business")
           .attr("from", "1@u.zaravuzu.net")
           .attr("t", "18446744073709551615")
           .build(),
       "notification timestamp 18446744073709551615 exceeds i64::MAX"},
  };
  for (const auto& c : cases) {
    const auto read = parse_notification(c.node.as_ref());
    ASSERT_FALSE(read.has_value()) << c.error;
    EXPECT_EQ(read.error().message(), c.error);
  }
}

TEST(BusinessNotification, IdAndTimestamp) {
  const auto read = parse_notification(NodeBuilder("notification")
                                           .attr("type", "business")
                                           .attr("from", "1@u.zaravuzu.net")
                                           .attr("id", "N1")
                                           .attr("t", "+1700000000")
                                           .build()
                                           .as_ref());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->id, "N1");
  EXPECT_EQ(read->timestamp, 1700000000);
  const auto malformed = parse_notification(
      NodeBuilder("notification").attr("type", "business").attr("from", "1@u.zaravuzu.net").attr("t", "x").build().as_ref());
  ASSERT_TRUE(malformed.has_value());
  EXPECT_EQ(malformed->timestamp, 0);
}

TEST(BusinessNotification, ListsAreBounded) {
  std::vector<Node> products;
  for (std::size_t i = 0; i < kMaxBusinessListEntries + 3; ++i) products.push_back(bn_product("p"));
  const auto read =
      parse_notification(bn_stanza({NodeBuilder("product_catalog").children(std::move(products)).build()}).as_ref());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->change.ids.size(), kMaxBusinessListEntries);
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza::business
