// The usync request: the <usync> attributes, one <query> child per protocol
// and the per-user children; the device-list and LID lookups built on it.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/usync/device_list_query.h"
#include "ferrule/ferrobase/src/iq/usync/tests/usync_answers.h"
#include "ferrule/ferrobase/src/iq/usync/usync_query.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using namespace testing;

std::string attr(const Node& node, std::string_view key) {
  auto value = node.attr_str(key);
  return value ? std::string(std::string_view(*value)) : std::string("<absent>");
}

std::vector<std::string> attr_keys(const Node& node) {
  std::vector<std::string> keys;
  for (const auto& item : node.attrs) keys.emplace_back(std::string_view(item.key));
  return keys;
}

std::vector<std::string> child_tags(const Node& node) {
  std::vector<std::string> tags;
  if (const auto* children = node.children()) {
    for (const auto& child : *children) tags.emplace_back(std::string_view(child.tag));
  }
  return tags;
}

const Node& child(const Node& node, std::size_t index) { return node.children()->at(index); }

/// The <usync> node of a built request.
const Node& usync_of(const InfoQuery& query) { return std::get<std::vector<Node>>(*query.content).at(0); }

TEST(UsyncQueryTest, RequestIsAGetToTheServerWithFixedUsyncAttributes) {
  UsyncQuery query{.protocols = {UsyncProtocol::of(UsyncProtocolResultTag::Devices)},
                   .users = {UsyncUser{.jid = pn("1001")}, UsyncUser{.jid = pn("1002")}},
                   .mode = UsyncMode::Full,
                   .context = UsyncContext::Voip};
  const auto request = build_query_node(query, "sid-7");
  EXPECT_EQ(request.namespace_, "usync");
  EXPECT_EQ(request.type, IqType::Get);
  EXPECT_EQ(request.to, server_jid());
  EXPECT_FALSE(request.target || request.id || request.timeout);
  const auto& usync = usync_of(request);
  EXPECT_EQ(attr_keys(usync), (std::vector<std::string>{"sid", "mode", "context", "index", "last"}));
  EXPECT_EQ(attr(usync, "sid"), "sid-7");
  EXPECT_EQ(attr(usync, "mode"), "full");
  EXPECT_EQ(attr(usync, "context"), "voip");
  EXPECT_EQ(attr(usync, "index"), "0");
  EXPECT_EQ(attr(usync, "last"), "true");
  EXPECT_EQ(child_tags(usync), (std::vector<std::string>{"query", "list"}));
  EXPECT_EQ(child_tags(child(usync, 1)), (std::vector<std::string>{"user", "user"}));
  EXPECT_EQ(attr(child(child(usync, 1), 1), "jid"), pn("1002").to_string());
}

TEST(UsyncQueryTest, EachProtocolWritesItsQueryChild) {
  UsyncQuery query{.protocols = {UsyncProtocol{.tag = UsyncProtocolResultTag::Contact, .contact_lid_addressing = true},
                                 UsyncProtocol::of(UsyncProtocolResultTag::Devices),
                                 UsyncProtocol::of(UsyncProtocolResultTag::Business),
                                 UsyncProtocol::of(UsyncProtocolResultTag::Bot),
                                 UsyncProtocol{.tag = UsyncProtocolResultTag::Feature,
                                               .features = {UsyncFeature::Document, UsyncFeature::EncryptV2}},
                                 UsyncProtocol::of(UsyncProtocolResultTag::Lid)},
                   .users = {},
                   .mode = UsyncMode::Query,
                   .context = UsyncContext::Background};
  const auto request = build_query_node(query, "s");
  const auto& protocols = child(usync_of(request), 0);
  EXPECT_EQ(child_tags(protocols),
            (std::vector<std::string>{"contact", "devices", "business", "bot", "feature", "lid"}));
  EXPECT_EQ(attr(child(protocols, 0), "addressing_mode"), "lid");
  EXPECT_EQ(attr(child(protocols, 1), "version"), "2");
  EXPECT_EQ(child_tags(child(protocols, 2)), (std::vector<std::string>{"verified_name"}));
  EXPECT_EQ(attr(child(child(protocols, 3), 0), "v"), "1");
  EXPECT_EQ(child_tags(child(protocols, 4)), (std::vector<std::string>{"document", "encrypt_v2"}));
  EXPECT_TRUE(child(protocols, 5).attrs.empty());
  EXPECT_FALSE(child(protocols, 5).content);
}

TEST(UsyncQueryTest, UserChildrenFollowTheProtocolOrderAndTheUsersData) {
  const std::vector<UsyncProtocol> protocols = {UsyncProtocol::of(UsyncProtocolResultTag::Lid),
                                                UsyncProtocol::of(UsyncProtocolResultTag::Devices),
                                                UsyncProtocol::of(UsyncProtocolResultTag::Status),
                                                UsyncProtocol::of(UsyncProtocolResultTag::Contact),
                                                UsyncProtocol::of(UsyncProtocolResultTag::Bot)};
  UsyncUser full{.device_sync = UsyncDeviceSync{.ts = -5, .expected_ts = 9, .device_hash = "h"},
                 .tc_token = binary::Bytes{1, 2},
                 .jid = pn("1"),
                 .pn_jid = pn("2"),
                 .known_lid = lid("3"),
                 .phone = "+1555",
                 .persona_id = "p"};
  const auto children = user_protocol_children(protocols, full);
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(attr(children[0], "jid"), lid("3").to_string());
  EXPECT_EQ(attr_keys(children[1]), (std::vector<std::string>{"device_hash", "ts", "expected_ts"}));
  EXPECT_EQ(attr(children[1], "ts"), "-5");
  EXPECT_EQ(std::string_view(children[2].tag), "tctoken");
  EXPECT_EQ(std::get<binary::Bytes>(*children[2].content), (binary::Bytes{1, 2}));
  EXPECT_EQ(std::string_view(std::get<CompactText>(*children[3].content)), "+1555");
  EXPECT_EQ(attr(children[4].children()->at(0), "persona_id"), "p");

  // A user with nothing to add still gets the bot profile and nothing else;
  // a device sync without any field writes no <devices>.
  const auto bare = user_protocol_children(protocols, UsyncUser{.device_sync = UsyncDeviceSync{}, .jid = pn("1")});
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(std::string_view(bare[0].tag), "bot");
  EXPECT_TRUE(bare[0].children()->at(0).attrs.empty());
}

TEST(UsyncQueryTest, UsernameContactCarriesPinAndKnownLidAsJid) {
  const auto children = user_protocol_children({UsyncProtocol::of(UsyncProtocolResultTag::Contact)},
                                               UsyncUser{.known_lid = lid("9"), .username = "ann", .pin = "42"});
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(attr_keys(children[0]), (std::vector<std::string>{"username", "pin", "lid"}));
  ASSERT_NE(children[0].attrs.find("lid")->jid(), nullptr);
  EXPECT_EQ(*children[0].attrs.find("lid")->jid(), lid("9"));
}

TEST(UsyncQueryTest, DeviceListQueryUsesBareJidsAndKnownLists) {
  Jid with_device = pn("2001");
  with_device.device = 4;
  DeviceListQuery query{.users = {with_device, pn("2002")}, .sid = "sid-1", .known_device_lists = {}};
  query.known_device_lists.emplace(pn("2001"), KnownDeviceList{.device_hash = "hash-a", .timestamp = 1700000000});
  const auto request = build_device_list_iq(query);
  const auto& usync = usync_of(request);
  EXPECT_EQ(attr(usync, "mode"), "query");
  EXPECT_EQ(attr(usync, "context"), "message");
  EXPECT_EQ(child_tags(child(usync, 0)), (std::vector<std::string>{"devices"}));
  const auto& list = child(usync, 1);
  ASSERT_EQ(child_tags(list), (std::vector<std::string>{"user", "user"}));
  const auto& first = child(list, 0);
  EXPECT_EQ(*first.attrs.find("jid")->jid(), pn("2001"));
  EXPECT_EQ(attr_keys(first), (std::vector<std::string>{"jid"}));
  ASSERT_EQ(child_tags(first), (std::vector<std::string>{"devices"}));
  EXPECT_EQ(attr_keys(child(first, 0)), (std::vector<std::string>{"device_hash", "ts"}));
  EXPECT_EQ(attr(child(first, 0), "device_hash"), "hash-a");
  EXPECT_EQ(attr(child(first, 0), "ts"), "1700000000");
  EXPECT_TRUE(child(list, 1).children()->empty());
}

TEST(UsyncQueryTest, EmptyUserListGivesAnEmptyList) {
  const auto request = build_device_list_iq(DeviceListQuery{.users = {}, .sid = "s", .known_device_lists = {}});
  EXPECT_TRUE(child(usync_of(request), 1).children()->empty());
}

TEST(UsyncQueryTest, LidQueryAsksTheLidProtocolInBackground) {
  Jid with_agent = pn("3001");
  with_agent.device = 2;
  const auto request = build_user_query_iq(LidQuery{.users = {with_agent}, .sid = "sid-2"});
  const auto& usync = usync_of(request);
  EXPECT_EQ(attr(usync, "context"), "background");
  EXPECT_EQ(attr(usync, "sid"), "sid-2");
  EXPECT_EQ(child_tags(child(usync, 0)), (std::vector<std::string>{"lid"}));
  const auto& entry = child(child(usync, 1), 0);
  EXPECT_EQ(*entry.attrs.find("jid")->jid(), pn("3001"));
  EXPECT_TRUE(entry.children()->empty());
}

TEST(UsyncVocabularyTest, TablesParseTheirTextsAndNameUnknownOnes) {
  EXPECT_EQ(protocol_kind_from_str("text_status"), UsyncProtocolKind::TextStatus);
  EXPECT_EQ(static_cast<int>(*protocol_kind_from_str("lid")), 7);
  EXPECT_EQ(static_cast<int>(*result_tag_from_str("lid")), 7);
  EXPECT_EQ(static_cast<int>(*result_tag_from_str("contact")), 0);
  EXPECT_EQ(static_cast<int>(*protocol_kind_from_str("contact")), 2);
  EXPECT_EQ(feature_from_str("multi_agent"), UsyncFeature::MultiAgent);
  EXPECT_EQ(protocol_kind_from_str("Devices").error().message(), "unknown UsyncProtocolKind: Devices");
  EXPECT_EQ(feature_from_str("fax").error().message(), "unknown UsyncFeature: fax");
  EXPECT_EQ(result_tag_from_str("").error().message(), "unknown UsyncProtocolResultTag: ");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::usync
