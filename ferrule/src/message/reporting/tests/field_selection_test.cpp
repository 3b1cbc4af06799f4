// Tests of the reporting field walk against encodings made by the generated
// classes: a message with only the covered fields set encodes to exactly the
// selection of a richer one (the generated encoder writes fields in number
// order, as the selection sorts them), plus unknown fields, nested and
// wrapped messages, varint edge cases and refused malformed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/reporting/field_selection.h"
#include "testkit/support/hex.h"

namespace ferrule::message::reporting {
namespace {

using testkit::support::lower_hex;

Bytes fs_bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes fs_encode(const google::protobuf::Message& m) {
  return fs_bytes(m.SerializeAsString());
}

void fs_varint(Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

/// A length-delimited field built by hand.
Bytes fs_field(std::uint32_t number, const Bytes& payload) {
  Bytes out;
  fs_varint(out, (static_cast<std::uint64_t>(number) << 3) | 2);
  fs_varint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes fs_cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::optional<Bytes> fs_select(const Bytes& encoded) {
  return select_nested(encoded, top_level_table());
}

ferroschema::ContextInfo fs_context(bool with_covered) {
  ferroschema::ContextInfo context;
  context.set_stanza_id("QUOTED");   // not covered
  context.set_participant("1@lid");  // not covered
  if (with_covered) {
    context.set_forwarding_score(4);
    context.set_is_forwarded(true);
  }
  return context;
}

TEST(ReportingFieldSelection, ImageKeepsOnlyTheCoveredFields) {
  ferroschema::Message rich;
  auto* image = rich.mutable_image_message();
  image->set_url("https://media/x");  // 1, not covered
  image->set_mimetype("image/jpeg");
  image->set_caption("look");
  image->set_file_sha256("sha");  // 4, not covered
  image->set_media_key("KKKKKKKK");
  image->set_direct_path("/v/t62/p");
  *image->mutable_context_info() = fs_context(true);
  image->set_view_once(true);
  rich.mutable_message_context_info()->set_message_secret(std::string(32, 'S'));  // 35, not covered

  ferroschema::Message covered;
  auto* kept = covered.mutable_image_message();
  kept->set_mimetype("image/jpeg");
  kept->set_caption("look");
  kept->set_media_key("KKKKKKKK");
  kept->set_direct_path("/v/t62/p");
  kept->mutable_context_info()->set_forwarding_score(4);
  kept->mutable_context_info()->set_is_forwarded(true);
  kept->set_view_once(true);

  const auto selected = fs_select(fs_encode(rich));
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(lower_hex(*selected), lower_hex(fs_encode(covered)));

  // A context info without forwarding fields contributes no piece at all.
  *image->mutable_context_info() = fs_context(false);
  kept->clear_context_info();
  const auto no_context = fs_select(fs_encode(rich));
  ASSERT_TRUE(no_context.has_value());
  EXPECT_EQ(lower_hex(*no_context), lower_hex(fs_encode(covered)));
}

TEST(ReportingFieldSelection, WrappersEditsAndPolls) {
  ferroschema::Message text;
  text.set_conversation("hi there");

  // Under view_once_message (37) the text is covered through the wrapper.
  ferroschema::Message view_once;
  *view_once.mutable_view_once_message()->mutable_message() = text;
  view_once.mutable_view_once_message()
      ->mutable_message()
      ->mutable_message_context_info()
      ->set_message_secret("s");
  ferroschema::Message view_once_covered;
  *view_once_covered.mutable_view_once_message()->mutable_message() = text;
  auto selected = fs_select(fs_encode(view_once));
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(*selected, fs_encode(view_once_covered));

  // Under ephemeral_message (40, not in the table) nothing is selected.
  ferroschema::Message ephemeral;
  *ephemeral.mutable_ephemeral_message()->mutable_message() = text;
  EXPECT_FALSE(fs_select(fs_encode(ephemeral)).has_value());

  // An edit: key, type, timestamp and the edited message's covered fields.
  ferroschema::Message edit;
  auto* protocol = edit.mutable_protocol_message();
  protocol->mutable_key()->set_remote_jid("1@lid");
  protocol->mutable_key()->set_from_me(true);
  protocol->mutable_key()->set_id("ORIGINAL");
  protocol->set_type(ferroschema::ProtocolMessage::MESSAGE_EDIT);
  auto* edited = protocol->mutable_edited_message();
  edited->mutable_extended_text_message()->set_text("fixed");
  edited->mutable_extended_text_message()->set_matched_text("not covered");
  protocol->set_timestamp_ms(1700000000123);
  ferroschema::Message edit_covered = edit;
  edit_covered.mutable_protocol_message()
      ->mutable_edited_message()
      ->mutable_extended_text_message()
      ->clear_matched_text();
  selected = fs_select(fs_encode(edit));
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(lower_hex(*selected), lower_hex(fs_encode(edit_covered)));

  // A poll: name, every option (in order), context info, correct answer.
  ferroschema::Message poll;
  auto* creation = poll.mutable_poll_creation_message_v3();
  creation->set_enc_key("not covered");
  creation->set_name("Lunch?");
  for (const char* name : {"pizza", "soup", "salad"}) {
    auto* option = creation->add_options();
    option->set_option_name(name);
    option->set_option_hash(std::string("h-") + name);
  }
  creation->set_selectable_options_count(1);
  *creation->mutable_context_info() = fs_context(true);
  creation->mutable_correct_answer()->set_option_name("soup");
  ferroschema::Message poll_covered = poll;
  auto* trimmed = poll_covered.mutable_poll_creation_message_v3();
  trimmed->clear_enc_key();
  trimmed->clear_selectable_options_count();
  trimmed->mutable_context_info()->clear_stanza_id();
  trimmed->mutable_context_info()->clear_participant();
  selected = fs_select(fs_encode(poll));
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(lower_hex(*selected), lower_hex(fs_encode(poll_covered)));
}

TEST(ReportingFieldSelection, FieldsComeOutInNumberOrderAndRepeatsKeepTheirOrder) {
  ferroschema::Message a;
  a.set_conversation("first");
  ferroschema::Message b;
  b.set_conversation("second");
  ferroschema::Message doc;
  doc.mutable_document_message()->set_mimetype("application/pdf");
  ferroschema::Message unknown_wrapper;
  *unknown_wrapper.mutable_view_once_message()->mutable_message() = a;

  // document (7), conversation "first" (1), view_once (37), conversation "second" (1).
  const Bytes shuffled = fs_cat({fs_encode(doc), fs_encode(a), fs_encode(unknown_wrapper), fs_encode(b)});
  const auto pieces = select(shuffled, top_level_table());
  ASSERT_TRUE(pieces.has_value());
  ASSERT_EQ(pieces->size(), 4U);
  EXPECT_EQ((*pieces)[0].field_number, 1U);
  EXPECT_EQ(Bytes((*pieces)[0].bytes().begin(), (*pieces)[0].bytes().end()), fs_encode(a));
  EXPECT_EQ((*pieces)[1].field_number, 1U);
  EXPECT_EQ(Bytes((*pieces)[1].bytes().begin(), (*pieces)[1].bytes().end()), fs_encode(b));
  EXPECT_EQ((*pieces)[2].field_number, 7U);
  EXPECT_EQ((*pieces)[3].field_number, 37U);
  // Whole fields are borrowed from the input; nested ones are rebuilt.
  EXPECT_TRUE((*pieces)[0].owned.empty());
  EXPECT_FALSE((*pieces)[2].owned.empty());
}

TEST(ReportingFieldSelection, UnknownFieldsOfEveryWireTypeAreSkipped) {
  ferroschema::Message text;
  text.set_conversation("kept");
  // Top level: fields 200 (varint), 201 (fixed64), 202 (length-delimited),
  // 203 (fixed32), and field 94, which the schema does not name but the
  // table covers as a wrapper.
  Bytes unknown;
  fs_varint(unknown, (200ULL << 3) | 0);
  fs_varint(unknown, 300);
  fs_varint(unknown, (201ULL << 3) | 1);
  unknown.insert(unknown.end(), 8, 0xEE);
  const Bytes skipped_payload = fs_field(202, fs_bytes("skip me"));
  fs_varint(unknown, (203ULL << 3) | 5);
  unknown.insert(unknown.end(), 4, 0xDD);
  const Bytes wrapped94 = fs_field(94, fs_field(1, fs_cat({fs_encode(text), skipped_payload})));
  // Inside an extended text message: unknown field 99 is skipped.
  const Bytes ext = fs_field(6, fs_cat({fs_field(99, fs_bytes("zz")), fs_field(1, fs_bytes("hello"))}));

  const Bytes input = fs_cat({unknown, skipped_payload, wrapped94, ext, fs_encode(text)});
  const auto selected = fs_select(input);
  ASSERT_TRUE(selected.has_value());
  const Bytes expected = fs_cat({fs_encode(text), fs_field(6, fs_field(1, fs_bytes("hello"))),
                                 fs_field(94, fs_field(1, fs_encode(text)))});
  EXPECT_EQ(lower_hex(*selected), lower_hex(expected));

  // A message with only uncovered fields selects nothing.
  ferroschema::Message only_context;
  only_context.mutable_message_context_info()->set_message_secret(std::string(32, 'x'));
  EXPECT_FALSE(fs_select(fs_encode(only_context)).has_value());
  EXPECT_FALSE(fs_select(Bytes{}).has_value());
}

TEST(ReportingFieldSelection, VarintEdgeCases) {
  // A whole field keeps its bytes as they are: a non-minimal key and a
  // ten-byte varint value (view_once of an image, field 25).
  Bytes image_body;
  fs_varint(image_body, (25ULL << 3) | 0);
  const Bytes ten_byte_max = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  image_body.insert(image_body.end(), ten_byte_max.begin(), ten_byte_max.end());
  const Bytes overlong_key_conversation = {0x8A, 0x00, 0x01, 'x'};  // field 1, key in two bytes
  auto selected = fs_select(fs_cat({overlong_key_conversation, fs_field(3, image_body)}));
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(*selected, fs_cat({overlong_key_conversation, fs_field(3, image_body)}));

  // A nested field's key is re-encoded minimally: image_message (3) with a
  // two-byte key comes out with the one-byte key 0x1A.
  const Bytes padded_key_image = fs_cat({Bytes{0x9A, 0x00}, [&] {
                                           Bytes len;
                                           fs_varint(len, image_body.size());
                                           return fs_cat({len, image_body});
                                         }()});
  selected = fs_select(padded_key_image);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(*selected, fs_field(3, image_body));

  // Refused: an eleven-byte varint, a tenth byte with its continuation bit,
  // a key cut off, a group, a wire type that does not exist.
  const struct {
    const char* name;
    Bytes input;
  } bad[] = {
      {"eleven-byte value", fs_cat({Bytes{0x08}, Bytes(10, 0xFF), Bytes{0x01}})},
      {"tenth byte continues", fs_cat({Bytes{0x08}, Bytes(10, 0x80)})},
      {"key cut off", fs_cat({fs_field(1, fs_bytes("ok")), Bytes{0x80}})},
      {"group start", fs_cat({fs_field(1, fs_bytes("ok")), Bytes{0x0B}})},
      {"wire type 6", fs_cat({fs_field(1, fs_bytes("ok")), Bytes{0x0E}})},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(fs_select(c.input).has_value());
  }
}

TEST(ReportingFieldSelection, TruncatedInputIsRefused) {
  ferroschema::Message message;
  message.set_conversation("a text long enough");
  message.mutable_image_message()->set_caption("caption");
  message.mutable_image_message()->set_view_once(true);
  const Bytes full = fs_encode(message);
  ASSERT_TRUE(fs_select(full).has_value());
  // Every cut inside the image field (past the complete conversation field)
  // is refused, not answered with a partial selection.
  const std::size_t conversation_len = fs_encode([&] {
                                         ferroschema::Message m;
                                         m.set_conversation(message.conversation());
                                         return m;
                                       }())
                                           .size();
  for (std::size_t cut = conversation_len + 1; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(fs_select(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut))).has_value());
  }
  // Fixed-width values cut short are refused too.
  EXPECT_FALSE(fs_select(Bytes{0x0A, 0x01, 'x', 0x09, 0x01, 0x02}).has_value());
  EXPECT_FALSE(fs_select(Bytes{0x0A, 0x01, 'x', 0x0D, 0x01}).has_value());
  // A nested message that does not read is left out; the rest stands.
  const Bytes broken_image = fs_field(3, Bytes{0x12, 0x05, 'a'});
  const auto selected = fs_select(fs_cat({fs_field(1, fs_bytes("x")), broken_image}));
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(*selected, fs_field(1, fs_bytes("x")));
}

}  // namespace
}  // namespace ferrule::message::reporting
