// Padding removal, the inline-payload cut and the message helpers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/message/receive/plaintext/plaintext_decode.h"

namespace ferrule::message::receive::plaintext {
namespace {

using ferrule::ferroschema::Message;

Bytes pd_bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pd_encode(const Message& message) { return pd_bytes_of(ferrule::ferroschema::encode_message(message)); }

/// One length-delimited field, written by hand.
Bytes pd_field(std::uint32_t number, const Bytes& value) {
  Bytes out;
  std::uint64_t key = (static_cast<std::uint64_t>(number) << 3) | 2;
  while (key >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(key | 0x80));
    key >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(key));
  std::uint64_t len = value.size();
  while (len >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(len | 0x80));
    len >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(len));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes pd_concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Message pd_with_inline_notification(const std::string& payload) {
  Message message;
  auto* notification = message.mutable_protocol_message()->mutable_history_sync_notification();
  notification->set_sync_type(ferrule::ferroschema::HistorySyncNotification::INITIAL_BOOTSTRAP);
  notification->set_chunk_order(4);
  notification->set_initial_hist_bootstrap_inline_payload(payload);
  message.mutable_protocol_message()->set_type(ferrule::ferroschema::ProtocolMessage::HISTORY_SYNC_NOTIFICATION);
  return message;
}

struct UnpadCase {
  const char* name;
  Bytes plaintext;
  std::uint8_t version;
  std::optional<Bytes> expected;
  std::string error;
};

TEST(PlaintextUnpad, TableOfPaddings) {
  const std::vector<UnpadCase> cases = {
      {"three pad bytes", {0x0A, 0x0B, 0x03, 0x03, 0x03}, 2, Bytes{0x0A, 0x0B}, ""},
      {"one pad byte", {0x0A, 0x01}, 2, Bytes{0x0A}, ""},
      {"all padding", {0x02, 0x02}, 2, Bytes{}, ""},
      {"version 3 untouched", {0x0A, 0x00}, 3, Bytes{0x0A, 0x00}, ""},
      {"version 3 empty", {}, 3, Bytes{}, ""},
      {"empty", {}, 2, std::nullopt, "plaintext is empty, cannot unpad"},
      {"zero count", {0x0A, 0x00}, 2, std::nullopt, "invalid padding length: 0"},
      {"count beyond length", pd_concat(Bytes(9, 0x07), Bytes{200}), 2, std::nullopt, "invalid padding length: 200"},
      {"count one past length", {0x03, 0x03}, 2, std::nullopt, "invalid padding length: 3"},
      {"mixed pad bytes", {0x0A, 0x02, 0x01, 0x02}, 2, std::nullopt, "invalid padding bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = unpad_plaintext(c.plaintext, c.version);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(result->to_vector(), *c.expected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

TEST(PlaintextUnpad, EveryCountFromOneTo255Unpads) {
  for (int n = 1; n <= 255; ++n) {
    Bytes plaintext{0x42, 0x43};
    plaintext.insert(plaintext.end(), static_cast<std::size_t>(n), static_cast<std::uint8_t>(n));
    auto result = unpad_plaintext(plaintext, 2);
    ASSERT_TRUE(result.has_value()) << n;
    EXPECT_EQ(result->to_vector(), (Bytes{0x42, 0x43})) << n;
    // One byte short of the count: the count runs past the plaintext or over
    // the message's bytes.
    Bytes short_one(static_cast<std::size_t>(n - 1), static_cast<std::uint8_t>(n));
    short_one.push_back(static_cast<std::uint8_t>(n));
    short_one.erase(short_one.begin());
    EXPECT_FALSE(unpad_plaintext(short_one, 2).has_value()) << n;
  }
}

TEST(PlaintextUnpad, ResultSharesTheDecryptedBuffer) {
  Bytes plaintext{1, 2, 3, 0x02, 0x02};
  const auto* storage = plaintext.data();
  auto result = unpad_plaintext(std::move(plaintext), 2);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->data(), storage);
  EXPECT_EQ(result->size(), 3u);
}

TEST(PlaintextDecode, InlinePayloadIsCutOutAndShared) {
  const std::string payload(5000, 'p');
  const auto encoded = pd_encode(pd_with_inline_notification(payload));
  const SharedBytes plaintext(encoded);
  auto decoded = decode_plaintext(plaintext);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  ASSERT_TRUE(decoded->notification.has_value());
  ASSERT_TRUE(decoded->inline_payload.has_value());
  EXPECT_EQ(decoded->inline_payload->as_chars(), payload);
  EXPECT_TRUE(decoded->inline_payload->shares_buffer_with(plaintext));
  EXPECT_EQ(decoded->notification->chunk_order(), 4u);
  EXPECT_FALSE(decoded->notification->has_initial_hist_bootstrap_inline_payload());
  EXPECT_FALSE(decoded->message.protocol_message().has_history_sync_notification());
  EXPECT_EQ(decoded->message.protocol_message().type(),
            ferrule::ferroschema::ProtocolMessage::HISTORY_SYNC_NOTIFICATION);
}

TEST(PlaintextDecode, InlinePayloadInsideDeviceSentWrapper) {
  Message outer;
  *outer.mutable_device_sent_message()->mutable_message() = pd_with_inline_notification("inner-payload");
  outer.mutable_device_sent_message()->set_destination_jid("1@u.zaravuzu.net");
  const SharedBytes plaintext(pd_encode(outer));
  auto decoded = decode_plaintext(plaintext);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  ASSERT_TRUE(decoded->inline_payload.has_value());
  EXPECT_EQ(decoded->inline_payload->as_chars(), "inner-payload");
  EXPECT_FALSE(decoded->message.device_sent_message().message().protocol_message().has_history_sync_notification());
  EXPECT_EQ(decoded->message.device_sent_message().destination_jid(), "1@u.zaravuzu.net");
}

TEST(PlaintextDecode, OuterNotificationBesideAWrapperStays) {
  Message outer = pd_with_inline_notification("outer-payload");
  outer.mutable_device_sent_message()->mutable_message()->set_conversation("hi");
  const SharedBytes plaintext(pd_encode(outer));
  auto decoded = decode_plaintext(plaintext);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_FALSE(decoded->notification.has_value());
  EXPECT_FALSE(decoded->inline_payload.has_value());
  EXPECT_EQ(decoded->message.protocol_message().history_sync_notification().initial_hist_bootstrap_inline_payload(),
            "outer-payload");
}

TEST(PlaintextDecode, TwoPayloadOccurrencesAreBothRemovedAndTheLastWins) {
  ferrule::ferroschema::HistorySyncNotification notification;
  notification.set_chunk_order(1);
  std::string hsn_text;
  ASSERT_TRUE(notification.SerializeToString(&hsn_text));
  Bytes hsn = pd_concat(pd_concat(pd_bytes_of(hsn_text), pd_field(11, pd_bytes_of("first"))),
                        pd_field(11, pd_bytes_of("second!")));
  const Bytes encoding = pd_field(12, pd_field(6, hsn));
  const SharedBytes plaintext(encoding);
  auto cut = split_out_field(plaintext.span(), 0, kInlinePayloadPath);
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->found);
  EXPECT_EQ(std::string(encoding.begin() + static_cast<std::ptrdiff_t>(cut->start),
                        encoding.begin() + static_cast<std::ptrdiff_t>(cut->end)),
            "second!");
  ASSERT_TRUE(cut->rewritten.has_value());
  EXPECT_EQ(*cut->rewritten, pd_field(12, pd_field(6, pd_bytes_of(hsn_text))));

  auto decoded = decode_plaintext(plaintext);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->inline_payload->as_chars(), "second!");
  EXPECT_EQ(decoded->notification->chunk_order(), 1u);
}

TEST(PlaintextDecode, NotificationWithoutInlinePayloadDecodesAsIs) {
  Message message;
  message.mutable_protocol_message()->mutable_history_sync_notification()->set_direct_path("/v/t62/x");
  const SharedBytes plaintext(pd_encode(message));
  auto cut = split_out_field(plaintext.span(), 0, kInlinePayloadPath);
  ASSERT_TRUE(cut.has_value());
  EXPECT_FALSE(cut->found);
  EXPECT_FALSE(cut->rewritten.has_value());
  auto decoded = decode_plaintext(plaintext);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->notification->direct_path(), "/v/t62/x");
  EXPECT_FALSE(decoded->inline_payload.has_value());
}

TEST(PlaintextDecode, MalformedEncodingsFailWithTheReadersText) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool prefixed;
  };
  const std::vector<Case> cases = {
      {"wire type 7", {0x0F}, false},
      {"field number 0", {0x02, 0x00}, false},
      {"length beyond the buffer", {0xFA, 0x01, 0x7F, 0x00}, false},
      {"length beyond the buffer inside the path", pd_field(12, Bytes{0x32, 0x40}), false},
      {"eleven-byte varint", Bytes{0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, false},
      {"stray end group", {0x0C}, false},
      {"conversation is not UTF-8", pd_field(1, Bytes{0xFF, 0xFE}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_plaintext(SharedBytes(c.bytes));
    ASSERT_FALSE(decoded.has_value());
    const bool prefixed = decoded.error().message().starts_with("Failed to decode decrypted plaintext: ");
    EXPECT_EQ(prefixed, c.prefixed) << decoded.error().message();
  }
}

TEST(PlaintextDecode, DeeplyNestedGroupsAreRefusedNotRecursed) {
  Bytes bytes;
  for (int i = 0; i < 5000; ++i) bytes.push_back(0x0B);  // start group, field 1
  auto decoded = decode_plaintext(SharedBytes(bytes));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind, PlaintextErrorKind::MalformedEncoding);
  EXPECT_EQ(decoded.error().decode.kind, ferrule::ferroschema::DecodeErrorKind::depth_exceeded);
}

TEST(PlaintextDecode, HasFieldPathFollowsThePath) {
  Message outer;
  outer.mutable_device_sent_message()->mutable_message()->set_conversation("x");
  const auto encoding = pd_encode(outer);
  EXPECT_EQ(has_field_path(encoding, kDeviceSentInnerPath), true);
  Message plain;
  plain.set_conversation("x");
  EXPECT_EQ(has_field_path(pd_encode(plain), kDeviceSentInnerPath), false);
  EXPECT_EQ(has_field_path(Bytes{}, kDeviceSentInnerPath), false);
}

TEST(PlaintextMessage, SenderKeyDistributionOnly) {
  Message only;
  only.mutable_sender_key_distribution_message()->set_axolotl_sender_key_distribution_message("k");
  only.mutable_message_context_info()->set_message_secret("s");
  EXPECT_TRUE(is_sender_key_distribution_only(only));

  Message fast;
  fast.mutable_fast_ratchet_key_sender_key_distribution_message()->set_group_id("g");
  EXPECT_TRUE(is_sender_key_distribution_only(fast));

  Message with_text = only;
  with_text.set_conversation("");
  EXPECT_FALSE(is_sender_key_distribution_only(with_text));

  Message none;
  none.mutable_message_context_info()->set_message_secret("s");
  EXPECT_FALSE(is_sender_key_distribution_only(none));

  Message with_protocol = only;
  with_protocol.mutable_protocol_message()->set_type(ferrule::ferroschema::ProtocolMessage::REVOKE);
  EXPECT_FALSE(is_sender_key_distribution_only(with_protocol));
  // The check leaves the message as it was.
  EXPECT_TRUE(with_protocol.has_sender_key_distribution_message());
  EXPECT_TRUE(with_protocol.has_message_context_info());
}

TEST(PlaintextMessage, UnwrapDeviceSentFillsTheContextFromTheOuter) {
  Message outer;
  auto* inner = outer.mutable_device_sent_message()->mutable_message();
  inner->set_conversation("hello");
  inner->mutable_message_context_info()->set_message_secret("inner-secret");
  outer.mutable_device_sent_message()->set_phash("2:abc");
  outer.mutable_message_context_info()->set_message_secret("outer-secret");
  outer.mutable_message_context_info()->set_device_list_metadata_version(2);
  const Message unwrapped = unwrap_device_sent_message(outer);
  EXPECT_EQ(unwrapped.conversation(), "hello");
  EXPECT_FALSE(unwrapped.has_device_sent_message());
  EXPECT_EQ(unwrapped.message_context_info().message_secret(), "inner-secret");
  EXPECT_EQ(unwrapped.message_context_info().device_list_metadata_version(), 2);

  Message bare;
  bare.mutable_device_sent_message()->set_phash("2:abc");
  bare.set_conversation("kept");
  const Message same = unwrap_device_sent_message(bare);
  EXPECT_EQ(same.conversation(), "kept");
  EXPECT_TRUE(same.has_device_sent_message());
}

TEST(PlaintextDecode, MutatedEncodingsNeverReadOutsideTheirBuffer) {
  Message base;
  *base.mutable_device_sent_message()->mutable_message() = pd_with_inline_notification(std::string(300, 'q'));
  base.mutable_device_sent_message()->mutable_message()->set_conversation("wrapped");
  const auto encoded = pd_encode(base);
  std::mt19937 random(20261218);
  int decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = encoded;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 1: bytes.resize(at + 1); break;
        default: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
      }
    }
    // Padding of the mutated tail, valid or not.
    auto unpadded = unpad_plaintext(bytes, static_cast<std::uint8_t>(2 + random() % 2));
    if (!unpadded) continue;
    auto result = decode_plaintext(*unpadded);
    if (!result) continue;
    ++decoded;
    if (result->inline_payload) {
      EXPECT_TRUE(result->inline_payload->shares_buffer_with(*unpadded));
      EXPECT_LE(result->inline_payload->size(), unpadded->size());
    }
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace ferrule::message::receive::plaintext
