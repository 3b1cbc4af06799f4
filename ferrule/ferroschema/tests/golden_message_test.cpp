// Byte-exact vectors of the content and control messages, and their round trips.
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>

#include "ferrule/ferroschema/proto/app_state.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::bytes_of;
using testing::hex_of;
using testing::span_of;

struct Golden {
  const char* name;
  std::function<std::unique_ptr<google::protobuf::Message>()> build;
  const char* hex;
};

template <typename T>
std::function<std::unique_ptr<google::protobuf::Message>()> make(std::function<void(T&)> fill) {
  return [fill]() -> std::unique_ptr<google::protobuf::Message> {
    auto m = std::make_unique<T>();
    fill(*m);
    return m;
  };
}

void expect_golden(const Golden& g) {
  SCOPED_TRACE(g.name);
  const auto message = g.build();
  const std::string bytes = encode_ordered(*message);
  EXPECT_EQ(hex_of(bytes), hex_of(bytes_of(g.hex)));
  EXPECT_EQ(encoded_len(*message), bytes.size());
  // The vector decodes back to the same value.
  std::unique_ptr<google::protobuf::Message> decoded(message->New());
  const auto result = decode_checked(span_of(bytes), *decoded);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // Required fields have no presence, so the value read back is compared by its bytes.
  EXPECT_EQ(hex_of(encode_ordered(*decoded)), hex_of(bytes));
  // Otherwise the values are equal; only required fields left unset read back as set.
  if (message->IsInitialized()) {
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*message, *decoded)) << decoded->DebugString();
  }
}

const Golden kContentVectors[] = {
    {"text only", make<ExtendedTextMessage>([](auto& m) { m.set_text("a"); }), "0A 01 61"},
    {"font SYSTEM present", make<ExtendedTextMessage>([](auto& m) { m.set_font(ExtendedTextMessage::SYSTEM); }),
     "48 00"},
    {"present false bool", make<ExtendedTextMessage>([](auto& m) { m.set_do_not_play_inline(false); }), "90 01 00"},
    {"required texts of an end card are always written",
     make<ExtendedTextMessage>([](auto& m) { m.add_end_card_tiles(); }),
     "A2 02 08 0A 00 12 00 1A 00 22 00"},
    {"double zero present", make<LiveLocationMessage>([](auto& m) { m.set_degrees_latitude(0.0); }),
     "09 00 00 00 00 00 00 00 00"},
    {"empty nested message present", make<DeviceSentMessage>([](auto& m) { m.mutable_message(); }), "12 00"},
    {"oneof written at its lowest member's place",
     make<InteractiveMessage>([](auto& m) {
       auto* h = m.mutable_header();
       h->set_title("t");
       h->set_jpeg_thumbnail("j");
       h->set_has_media_attachment(true);
     }),
     "0A 08 0A 01 74 32 01 6A 28 01"},
    {"carousel of two cards",
     make<InteractiveMessage>([](auto& m) {
       auto* carousel = m.mutable_carousel_message();
       for (const char* title : {"a", "b"}) {
         auto* card = carousel->add_cards();
         card->mutable_header()->set_title(title);
         card->mutable_body()->set_text(title);
       }
     }),
     "3A 18 0A 0A 0A 03 0A 01 61 12 03 0A 01 61 0A 0A 0A 03 0A 01 62 12 03 0A 01 62"},
    {"int32 -1 takes ten bytes",
     make<ShopStorefrontMessage>([](auto& m) { m.set_message_version(-1); }),
     "18 FF FF FF FF FF FF FF FF FF 01"},
    {"reaction", make<ReactionMessage>([](auto& m) {
       m.set_text("A");
       m.set_sender_timestamp_ms(1);
     }),
     "12 01 41 20 01"},
    {"message key with only id", make<MessageKey>([](auto& m) { m.set_id("x"); }), "1A 01 78"},
    {"revoke type present", make<ProtocolMessage>([](auto& m) { m.set_type(ProtocolMessage::REVOKE); }), "10 00"},
    {"after read duration", make<ProtocolMessage>([](auto& m) { m.set_after_read_duration(300); }), "E8 01 AC 02"},
    {"present empty bytes", make<ProtocolMessage>([](auto& m) { m.set_ai_psi_metadata(""); }), "CA 01 00"},
    {"edit in field order",
     make<ProtocolMessage>([](auto& m) {
       m.mutable_key()->set_id("k");
       m.set_type(ProtocolMessage::MESSAGE_EDIT);
       m.mutable_edited_message()->set_conversation("e");
       m.set_timestamp_ms(5);
     }),
     "0A 03 1A 01 6B 10 0E 72 03 0A 01 65 78 05"},
    {"empty protocol message inside Message",
     make<Message>([](auto& m) { m.mutable_protocol_message(); }), "62 00"},
    {"two-byte keys of Message",
     make<Message>([](auto& m) {
       m.mutable_interactive_message();
       m.mutable_rich_response_message();
     }),
     "EA 02 00 8A 06 00"},
    {"wrapped message holds a whole message",
     make<Message>([](auto& m) { m.mutable_view_once_message()->mutable_message()->set_conversation("v"); }),
     "AA 02 05 0A 03 0A 01 76"},
};

TEST(GoldenMessageTest, ContentAndControlVectors) {
  for (const auto& g : kContentVectors) expect_golden(g);
}

const Golden kAppStateVectors[] = {
    {"present false flag", make<SyncActionValue::StickerAction>([](auto& m) { m.set_is_favorite(false); }),
     "48 00"},
    {"uint32 512", make<SyncActionValue::StickerAction>([](auto& m) { m.set_height(512); }), "28 80 04"},
    {"all bits of a 64-bit length",
     make<SyncActionValue::StickerAction>([](auto& m) { m.set_file_length(4'294'967'296ULL); }),
     "40 80 80 80 80 10"},
    {"range with only a timestamp",
     make<ActionMessageRange>([](auto& m) { m.set_last_message_timestamp(1'700'000'000); }),
     "08 80 E2 CF AA 06"},
    {"entry time zero is present",
     make<ActionMessageRange>([](auto& m) { m.add_messages()->set_timestamp(0); }), "1A 02 10 00"},
    {"all four fields of the mutation plaintext are written",
     make<SyncActionData>([](auto& m) {
       m.set_index("");
       m.mutable_value();
       m.set_version(2);
     }),
     "0A 00 12 00 1A 00 20 02"},
    {"version -1", make<SyncActionData>([](auto& m) { m.set_version(-1); }),
     "0A 00 12 00 1A 00 20 FF FF FF FF FF FF FF FF FF 01"},
    {"timestamp only", make<SyncActionValue>([](auto& m) { m.set_timestamp(1); }), "08 01"},
    {"empty star action", make<SyncActionValue>([](auto& m) { m.mutable_star_action(); }), "12 00"},
    {"star action false", make<SyncActionValue::StarAction>([](auto& m) { m.set_starred(false); }), "08 00"},
    {"mute action", make<SyncActionValue::MuteAction>([](auto& m) {
       m.set_muted(true);
       m.set_mute_end_timestamp(1);
     }),
     "08 01 10 01"},
    {"archive with an empty range",
     make<SyncActionValue::ArchiveChatAction>([](auto& m) { m.mutable_message_range(); }), "12 00"},
};

TEST(GoldenAppStateTest, ActionVectors) {
  for (const auto& g : kAppStateVectors) expect_golden(g);
}

TEST(GoldenMessageTest, EncodeMessageMatchesOrderedEncoder) {
  Message m;
  m.mutable_extended_text_message()->set_text("hello");
  m.mutable_extended_text_message()->mutable_context_info()->set_stanza_id("s");
  EXPECT_EQ(encode_message(m), encode_ordered(m));
  Message back;
  ASSERT_TRUE(decode_message(span_of(encode_message(m)), back).has_value());
  EXPECT_EQ(back.extended_text_message().context_info().stanza_id(), "s");
}

}  // namespace
}  // namespace ferrule::ferroschema
