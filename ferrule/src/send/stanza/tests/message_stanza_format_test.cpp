// The shared format rules of the <message> stanza: reserved and derived
// extra children, the edit kind, <meta>, <biz>, the edit and revoke
// messages, the status revoke checks, the channel plaintext stanza and the
// channel association types.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/send/stanza/association_type.h"
#include "ferrule/src/send/stanza/channel_stanza.h"
#include "ferrule/src/send/stanza/message_meta.h"
#include "ferrule/src/send/stanza/payload_children.h"
#include "ferrule/src/send/stanza/protocol_messages.h"

namespace ferrule::send::stanza {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferroschema::Message;
using Kind = EditKind::Kind;

std::vector<std::string> fmt_tags(const std::vector<Node>& nodes) {
  std::vector<std::string> tags;
  for (const auto& node : nodes) tags.emplace_back(node.tag.view());
  return tags;
}

std::string fmt_attr(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  return value ? value->str() : std::string("<none>");
}

TEST(PayloadChildren, TheFirstReservedTagIsRefusedAndOthersPass) {
  std::vector<Node> children;
  children.push_back(NodeBuilder("custom").build());
  EXPECT_FALSE(find_payload_child(children));
  for (const char* tag : {"enc", "plaintext", "participants", "device-identity"}) {
    children.push_back(NodeBuilder(tag).build());
    const auto refused = find_payload_child(children);
    ASSERT_TRUE(refused) << tag;
    EXPECT_EQ(*refused->invalid_request_text(), "extra stanza child <enc> is reserved by the send pipeline");
  }
  std::vector<Node> near{NodeBuilder("Enc").build(), NodeBuilder("encx").build()};
  EXPECT_FALSE(find_payload_child(near)) << "tags compare as exact bytes";
}

TEST(PayloadChildren, DerivedChildrenComeFirstAndConflictsAreRefused) {
  const auto user = *Jid::parse("15550002222@u.zaravuzu.net");
  const auto group = *Jid::parse("120363000000000001@g.zaravuzu.net");
  auto meta = NodeBuilder("meta").attr("polltype", "creation").build();
  auto biz = NodeBuilder("biz").build();

  std::vector<Node> extra{NodeBuilder("custom").build()};
  const auto unchanged = merge_extra_children(user, std::nullopt, std::nullopt, extra);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(fmt_tags(*unchanged), std::vector<std::string>{"custom"});

  const auto direct = merge_extra_children(user, meta, biz, extra);
  ASSERT_TRUE(direct);
  EXPECT_EQ(fmt_tags(*direct), (std::vector<std::string>{"meta", "bot", "biz", "custom"}));
  EXPECT_EQ(fmt_attr((*direct)[1], "biz_bot"), "1");
  const auto in_group = merge_extra_children(group, meta, biz, extra);
  ASSERT_TRUE(in_group);
  EXPECT_EQ(fmt_tags(*in_group), (std::vector<std::string>{"meta", "biz", "custom"}));

  std::vector<Node> with_bot{NodeBuilder("bot").build()};
  EXPECT_TRUE(merge_extra_children(group, std::nullopt, biz, with_bot)) << "a caller's bot is fine in a group";
  const auto refused = merge_extra_children(user, std::nullopt, biz, with_bot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error().invalid_request_text(),
            "extra stanza child <bot> conflicts with the one this send derives from the message");
  std::vector<Node> with_biz{NodeBuilder("biz").build()};
  EXPECT_FALSE(merge_extra_children(group, std::nullopt, biz, with_biz));
  EXPECT_TRUE(merge_extra_children(group, meta, std::nullopt, with_biz)) << "no derived biz, no conflict";
}

TEST(MessageMeta, EditKindsOfTheContent) {
  struct Case {
    const char* name;
    std::function<void(Message&)> fill;
    std::optional<std::string> edit;
  };
  const std::vector<Case> cases = {
      {"text", [](Message& m) { m.set_conversation("hi"); }, std::nullopt},
      {"pin", [](Message& m) { m.mutable_pin_in_chat_message(); }, "2"},
      {"own revoke",
       [](Message& m) {
         m.mutable_protocol_message()->set_type(ferrule::ferroschema::ProtocolMessage::REVOKE);
         m.mutable_protocol_message()->mutable_key()->set_from_me(true);
       },
       "7"},
      {"other's revoke",
       [](Message& m) {
         m.mutable_protocol_message()->set_type(ferrule::ferroschema::ProtocolMessage::REVOKE);
         m.mutable_protocol_message()->mutable_key()->set_from_me(false);
       },
       "8"},
      {"removed reaction", [](Message& m) { m.mutable_reaction_message()->set_text(""); }, "7"},
      {"reaction", [](Message& m) { m.mutable_reaction_message()->set_text("x"); }, std::nullopt},
      {"edit", [](Message& m) { m.mutable_protocol_message()->set_type(ferrule::ferroschema::ProtocolMessage::MESSAGE_EDIT); },
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    c.fill(message);
    const auto kind = edit_kind(message);
    ASSERT_EQ(kind.has_value(), c.edit.has_value());
    if (kind) {
      EXPECT_EQ(std::string(kind->value().value_or("")), *c.edit);
    }
  }
}

TEST(MessageMeta, MetaAttributesOfTheContent) {
  struct Case {
    const char* name;
    std::function<void(Message&)> fill;
    std::vector<std::pair<std::string, std::string>> attrs;
  };
  const std::vector<Case> cases = {
      {"text", [](Message& m) { m.set_conversation("hi"); }, {}},
      {"poll", [](Message& m) { m.mutable_poll_creation_message_v3(); }, {{"polltype", "creation"}}},
      {"vote", [](Message& m) { m.mutable_poll_update_message()->mutable_vote(); }, {{"polltype", "vote"}}},
      {"update without vote", [](Message& m) { m.mutable_poll_update_message(); }, {}},
      {"event", [](Message& m) { m.mutable_event_message(); }, {{"event_type", "creation"}}},
      {"event response", [](Message& m) { m.mutable_enc_event_response_message(); }, {{"event_type", "response"}}},
      {"event edit",
       [](Message& m) { m.mutable_secret_encrypted_message()->set_secret_enc_type(ferrule::ferroschema::EVENT_EDIT); },
       {{"event_type", "edit"}}},
      {"member label set",
       [](Message& m) { m.mutable_protocol_message()->mutable_member_label()->set_label("boss"); },
       {{"appdata", "member_tag"}, {"tag_reason", "user_update"}}},
      {"member label cleared", [](Message& m) { m.mutable_protocol_message()->mutable_member_label(); },
       {{"appdata", "member_tag"}, {"tag_reason", "user_delete"}}},
      {"view-once image",
       [](Message& m) { m.mutable_view_once_message()->mutable_message()->mutable_image_message(); },
       {{"view_once", "true"}}},
      {"view-once flag under ephemeral",
       [](Message& m) {
         m.mutable_ephemeral_message()->mutable_message()->mutable_video_message()->set_view_once(true);
       },
       {{"view_once", "true"}}},
      {"view-once poll",
       [](Message& m) {
         m.mutable_poll_creation_message();
         m.mutable_view_once_message_v2();
       },
       {{"polltype", "creation"}, {"view_once", "true"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message message;
    c.fill(message);
    const auto meta = meta_node(message);
    if (c.attrs.empty()) {
      EXPECT_FALSE(meta);
      continue;
    }
    ASSERT_TRUE(meta);
    ASSERT_EQ(meta->attrs.size(), c.attrs.size());
    for (std::size_t i = 0; i < c.attrs.size(); ++i) {
      EXPECT_EQ(meta->attrs[i].key.view(), c.attrs[i].first);
      EXPECT_EQ(meta->attrs[i].value.to_string(), c.attrs[i].second);
    }
  }
}

TEST(MessageMeta, BizChildOfInteractiveMessages) {
  Message flow;
  flow.mutable_interactive_message()->mutable_native_flow_message()->add_buttons()->set_name("review_and_pay");
  const auto named = biz_node(flow, 1'700'000'000);
  ASSERT_TRUE(named);
  EXPECT_EQ(fmt_attr(*named, "actual_actors"), "2");
  EXPECT_EQ(fmt_attr(*named, "host_storage"), "2");
  EXPECT_EQ(fmt_attr(*named, "privacy_mode_ts"), std::to_string(1'700'000'000 - kPrivacyModeEpoch));
  EXPECT_EQ(fmt_attr(*named, "native_flow_name"), "order_details");
  EXPECT_EQ(named->children(), nullptr);

  Message other_button;
  other_button.mutable_interactive_message()->mutable_native_flow_message()->add_buttons()->set_name("cta_url");
  const auto generic = biz_node(other_button, 77'980'456);
  ASSERT_TRUE(generic);
  EXPECT_EQ(fmt_attr(*generic, "privacy_mode_ts"), "0");
  ASSERT_NE(generic->children(), nullptr);
  EXPECT_EQ(fmt_tags(*generic->children()), (std::vector<std::string>{"interactive", "quality_control"}));

  Message empty_carousel;
  empty_carousel.mutable_interactive_message()->mutable_carousel_message();
  EXPECT_FALSE(biz_node(empty_carousel, 1'700'000'000)) << "no header, body or footer text";
  empty_carousel.mutable_interactive_message()->mutable_body()->set_text("pick one");
  EXPECT_TRUE(biz_node(empty_carousel, 1'700'000'000));

  Message storefront;
  storefront.mutable_interactive_message()->mutable_shop_storefront_message();
  EXPECT_FALSE(biz_node(storefront, 1'700'000'000));
  Message nameless;
  nameless.mutable_interactive_message()->mutable_native_flow_message()->add_buttons();
  EXPECT_FALSE(biz_node(nameless, 1'700'000'000));
  Message text;
  text.set_conversation("hi");
  EXPECT_FALSE(biz_node(text, 1'700'000'000));
}

TEST(ProtocolMessages, EditRevokeAndStatusRevokeChecks) {
  const auto chat = *Jid::parse("15550002222@u.zaravuzu.net");
  Message content;
  content.set_conversation("fixed");
  const auto edit = build_edit_message(chat, "3EB0AA", std::nullopt, content, 1'700'000'000'123);
  ASSERT_TRUE(edit.has_protocol_message());
  EXPECT_EQ(edit.protocol_message().type(), ferrule::ferroschema::ProtocolMessage::MESSAGE_EDIT);
  EXPECT_EQ(edit.protocol_message().key().remote_jid(), "15550002222@u.zaravuzu.net");
  EXPECT_TRUE(edit.protocol_message().key().from_me());
  EXPECT_FALSE(edit.protocol_message().key().has_participant());
  EXPECT_EQ(edit.protocol_message().edited_message().conversation(), "fixed");
  EXPECT_EQ(edit.protocol_message().timestamp_ms(), 1'700'000'000'123);

  const auto revoke = build_revoke_message(chat, false, "3EB0BB", "15550003333@u.zaravuzu.net");
  EXPECT_EQ(revoke.protocol_message().type(), ferrule::ferroschema::ProtocolMessage::REVOKE);
  EXPECT_FALSE(revoke.protocol_message().key().from_me());
  EXPECT_EQ(revoke.protocol_message().key().participant(), "15550003333@u.zaravuzu.net");
  EXPECT_FALSE(revoke.protocol_message().has_timestamp_ms());
  EXPECT_EQ(std::string(edit_kind(revoke)->value().value_or("")), "8");

  EXPECT_TRUE(check_status_revoke(revoke, std::nullopt));
  EXPECT_EQ(*check_status_revoke(revoke, std::string()).error().invalid_request_text(),
            "status message ID must not be empty");
  EXPECT_EQ(*check_status_revoke(revoke, std::string("3EB0BB")).error().invalid_request_text(),
            "status revoke stanza ID must differ from the revoked message ID");
  EXPECT_TRUE(check_status_revoke(revoke, std::string("3EB0CC")));
}

TEST(ChannelStanza, PlaintextFirstThenMetaThenExtras) {
  const auto channel = *Jid::parse("120363000000000002@newsletter");
  Message poll;
  poll.mutable_poll_creation_message()->set_name("lunch?");
  std::vector<Node> extra{NodeBuilder("custom").build()};
  const auto stanza = build_channel_stanza(channel, poll, "3EB0CC", MessageStanzaType::Poll, std::move(extra));
  EXPECT_EQ(stanza.tag.view(), "message");
  ASSERT_EQ(stanza.attrs.size(), 3U);
  EXPECT_EQ(stanza.attrs[0].key.view(), "to");
  EXPECT_EQ(stanza.attrs[1].key.view(), "type");
  EXPECT_EQ(stanza.attrs[2].key.view(), "id");
  EXPECT_EQ(fmt_attr(stanza, "type"), "poll");
  ASSERT_NE(stanza.children(), nullptr);
  EXPECT_EQ(fmt_tags(*stanza.children()), (std::vector<std::string>{"plaintext", "meta", "custom"}));

  Message text;
  text.set_conversation("news");
  const auto plain = build_channel_stanza(channel, text, "3EB0DD", std::nullopt, {});
  EXPECT_EQ(fmt_attr(plain, "type"), "text");
  const auto& body = plain.children()->front();
  EXPECT_EQ(body.attrs.find("mediatype"), nullptr);
  const auto* bytes = std::get_if<ferrule::ferrobase::binary::Bytes>(&*body.content);
  ASSERT_NE(bytes, nullptr);
  Message decoded;
  ASSERT_TRUE(decoded.ParseFromArray(bytes->data(), static_cast<int>(bytes->size())));
  EXPECT_EQ(decoded.conversation(), "news");
}

TEST(AssociationType, KnownTextsAndOthersKeptAsTheyCame) {
  EXPECT_EQ(MessageAssociationType::parse("motion_photo"), MessageAssociationTypeName::MotionPhoto);
  EXPECT_EQ(MessageAssociationType::parse("hevc_video_dual_upload"), MessageAssociationTypeName::HevcVideoDualUpload);
  const auto other = MessageAssociationType::parse("foo");
  EXPECT_TRUE(other.is_other());
  EXPECT_EQ(other.text(), "foo");
  EXPECT_EQ(MessageAssociationType::parse("").text(), "");
}

TEST(StanzaTypes, TextsAndCodes) {
  EXPECT_EQ(stanza_type_text(MessageStanzaType::Text), "text");
  EXPECT_EQ(stanza_type_text(MessageStanzaType::Pay), "pay");
  EXPECT_EQ(stanza_type_from_code(2), MessageStanzaType::Reaction);
  EXPECT_FALSE(stanza_type_from_code(6));
}

}  // namespace
}  // namespace ferrule::send::stanza
