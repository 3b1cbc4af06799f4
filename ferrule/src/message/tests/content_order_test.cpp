#include "ferrule/src/message/content_order.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message {
namespace {

using ferroschema::ContextInfo;
using ferroschema::Message;
using google::protobuf::FieldDescriptor;

/// Sets the kind's sub-message on `msg` through reflection (independently of
/// the table under test).
google::protobuf::Message& set_by_field_name(Message& msg, ContentKind kind) {
  const FieldDescriptor* field = Message::descriptor()->FindFieldByName(std::string(field_name(kind)));
  EXPECT_NE(field, nullptr) << field_name(kind);
  return *msg.GetReflection()->MutableMessage(&msg, field);
}

TEST(ContentOrder, EveryRowNamesAContentFieldWithAContextInfo) {
  std::set<std::string_view> names;
  for (const ContentKind kind : content_order()) {
    const FieldDescriptor* field = Message::descriptor()->FindFieldByName(std::string(field_name(kind)));
    ASSERT_NE(field, nullptr) << field_name(kind);
    ASSERT_EQ(field->cpp_type(), FieldDescriptor::CPPTYPE_MESSAGE);
    const FieldDescriptor* context = field->message_type()->FindFieldByName("context_info");
    ASSERT_NE(context, nullptr) << field_name(kind);
    EXPECT_EQ(context->message_type(), ContextInfo::descriptor());
    names.insert(field_name(kind));
  }
  EXPECT_EQ(names.size(), kContentKindCount);
}

TEST(ContentOrder, FixedPositions) {
  const auto& order = content_order();
  const struct {
    std::size_t position;  // 1-based, as the order is listed
    std::string_view field;
  } cases[] = {
      {1, "extended_text_message"},     {2, "image_message"},        {4, "ptv_message"},
      {5, "audio_message"},             {7, "sticker_message"},      {10, "contact_message"},
      {12, "buttons_message"},          {14, "list_message"},        {22, "poll_creation_message_v3"},
      {23, "product_message"},          {24, "order_message"},       {26, "event_message"},
      {28, "newsletter_admin_invite_message"},
  };
  for (const auto& c : cases) EXPECT_EQ(field_name(order[c.position - 1]), c.field) << c.position;
}

TEST(ContentOrder, EachRowReadsAndWritesItsOwnField) {
  for (const ContentKind kind : content_order()) {
    Message msg;
    EXPECT_FALSE(has_content(msg, kind));
    EXPECT_EQ(context_of(msg, kind), nullptr);

    auto& sub = set_by_field_name(msg, kind);
    EXPECT_TRUE(has_content(msg, kind)) << field_name(kind);
    EXPECT_EQ(first_content(msg), kind) << field_name(kind);
    EXPECT_EQ(context_of(msg, kind), nullptr) << "present without a context info";
    EXPECT_EQ(first_context_info(msg), nullptr);

    mutable_context_of(msg, kind).set_expiration(7);
    const FieldDescriptor* context_field = sub.GetDescriptor()->FindFieldByName("context_info");
    ASSERT_TRUE(sub.GetReflection()->HasField(sub, context_field)) << field_name(kind);
    ASSERT_NE(context_of(msg, kind), nullptr);
    EXPECT_EQ(context_of(msg, kind)->expiration(), 7U);
    EXPECT_EQ(first_context_info(msg), context_of(msg, kind));
  }
}

TEST(ContentOrder, FirstContentFollowsTheOrderNotTheFieldNumbers) {
  Message msg;
  msg.mutable_contact_message();  // field 4, position 10
  msg.mutable_audio_message();    // field 8, position 5
  EXPECT_EQ(first_content(msg), ContentKind::Audio);
  msg.mutable_extended_text_message();
  EXPECT_EQ(first_content(msg), ContentKind::ExtendedText);
}

TEST(ContentOrder, FirstContextInfoSkipsContentWithoutOne) {
  Message msg;
  msg.mutable_extended_text_message()->set_text("no context");
  msg.mutable_document_message()->mutable_context_info()->set_stanza_id("doc");
  msg.mutable_sticker_message()->mutable_context_info()->set_stanza_id("sticker");
  ASSERT_NE(first_context_info(msg), nullptr);
  EXPECT_EQ(first_context_info(msg)->stanza_id(), "doc");
}

TEST(ContentOrder, MessagesOutsideTheOrderAreNoContent) {
  Message msg;
  msg.set_conversation("text");
  msg.mutable_reaction_message();
  msg.mutable_protocol_message();
  EXPECT_EQ(first_content(msg), std::nullopt);
}

}  // namespace
}  // namespace ferrule::message
