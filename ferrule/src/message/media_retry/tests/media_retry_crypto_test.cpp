// Tests of the media re-upload crypto: a fixed request vector computed apart
// from this code (OpenSSL's HKDF and AES-256-GCM called directly), the
// receipt's layout, sealed notifications opened end to end, tampered and
// malformed ones refused with their texts, and the error-code rules.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/node_text.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/src/message/media_retry/media_retry_crypto.h"
#include "testkit/support/hex.h"

namespace ferrule::message::media_retry {
namespace {

namespace binary = ferrobase::binary;
using testkit::support::lower_hex;
using Kind = MediaRetryResult::Kind;

std::array<std::uint8_t, 32> mr_media_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x40 + i);
  return key;
}

std::array<std::uint8_t, 12> mr_iv() {
  std::array<std::uint8_t, 12> iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(0xA0 + i);
  return iv;
}

ByteView mr_text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// A payload as the phone seals it: the generated class's encoding under
/// the retry key, with the notification id as associated data.
Bytes mr_seal_answer(const ferroschema::MediaRetryNotification& answer, std::string_view aad_id,
                     const std::array<std::uint8_t, 32>& media_key) {
  const auto key = derive_retry_key(media_key);
  EXPECT_TRUE(key.has_value());
  const std::string plain = answer.SerializeAsString();
  Bytes out;
  EXPECT_TRUE(ferrobase::libsignal::crypto::crypto_provider()
                  .aes256_gcm_encrypt(*key, mr_iv(), mr_text(aad_id), mr_text(plain), out)
                  .has_value());
  return out;
}

binary::Node mr_notification(std::string_view id, std::vector<binary::Node> children) {
  return binary::NodeBuilder("notification")
      .attr("type", "mediaretry")
      .attr("id", id)
      .children(std::move(children))
      .build();
}

binary::Node mr_encrypt(Bytes payload, Bytes iv) {
  std::vector<binary::Node> parts;
  parts.push_back(binary::NodeBuilder("enc_p").bytes(std::move(payload)).build());
  parts.push_back(binary::NodeBuilder("enc_iv").bytes(std::move(iv)).build());
  return binary::NodeBuilder("encrypt").children(std::move(parts)).build();
}

Bytes mr_iv_bytes() {
  const auto iv = mr_iv();
  return Bytes(iv.begin(), iv.end());
}

TEST(MediaRetryCrypto, RequestMatchesAnIndependentVector) {
  const auto key = derive_retry_key(mr_media_key());
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(lower_hex(*key), "e26eaf08c2a19785e3018f024176475dbb3d05e157557a66bdf923a3896d0db1");
  const Bytes plain = encode_request("ABC");
  EXPECT_EQ(lower_hex(plain), "0a03414243");
  const auto sealed = encrypt_request_with_iv(mr_media_key(), "ABC", mr_iv());
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed->payload.size(), 21U);
  EXPECT_EQ(lower_hex(sealed->payload), "34ab40288c27ba95a1e63bb90c16e0bda0d5b418c2");

  // A fresh request opens with the message id as associated data only.
  const auto fresh = encrypt_request(mr_media_key(), "ABC");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->iv, mr_iv());
  const auto opened = decrypt_notification(mr_media_key(), mr_text("ABC"), fresh->iv, fresh->payload);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, plain);
  EXPECT_FALSE(decrypt_notification(mr_media_key(), mr_text("ABD"), fresh->iv, fresh->payload).has_value());
}

TEST(MediaRetryCrypto, ReceiptLayout) {
  const auto sealed = encrypt_request_with_iv(mr_media_key(), "ABC", mr_iv());
  ASSERT_TRUE(sealed.has_value());
  const auto chat = binary::Jid::with_user_server("15550001111", binary::JidServer::Pn);
  const auto own = binary::Jid::with_user_server("15550009999", binary::JidServer::Pn);
  const auto group = binary::Jid::with_user_server("120363000000000001", binary::JidServer::Group);
  const auto sender = binary::Jid::with_user_server("15550002222", binary::JidServer::Pn);

  const auto direct = build_receipt(own, "ABC", chat, true, std::nullopt, *sealed);
  const std::string payload_note = "<!-- 21 bytes -->";
  const std::string iv_note = "<!-- 12 bytes -->";
  EXPECT_EQ(binary::node_text(direct),
            "<receipt id=\"ABC\" to=\"" + own.to_string() + "\" type=\"server-error\"><encrypt><enc_p>" +
                payload_note + "</enc_p><enc_iv>" + iv_note +
                "</enc_iv></encrypt><rmr from_me=\"true\" jid=\"" + chat.to_string() + "\"/></receipt>");
  // Attribute order as built: type, to, id; rmr: jid, from_me, participant.
  ASSERT_EQ(direct.attrs.size(), 3U);
  EXPECT_EQ(direct.attrs[0].key.view(), "type");
  EXPECT_EQ(direct.attrs[1].key.view(), "to");
  EXPECT_EQ(direct.attrs[2].key.view(), "id");
  const auto& children = *direct.children();
  ASSERT_EQ(children.size(), 2U);
  const auto& enc = *children[0].children();
  EXPECT_EQ(std::get<Bytes>(*enc[0].content), sealed->payload);
  EXPECT_EQ(std::get<Bytes>(*enc[1].content), mr_iv_bytes());

  const auto in_group = build_receipt(own, "ABC", group, false, sender, *sealed);
  const auto& rmr = (*in_group.children())[1];
  ASSERT_EQ(rmr.attrs.size(), 3U);
  EXPECT_EQ(rmr.attrs[1].key.view(), "from_me");
  EXPECT_EQ(rmr.attr_str("from_me")->view(), "false");
  EXPECT_EQ(rmr.attr_str("participant")->view(), sender.to_string());
  EXPECT_NE(rmr.attrs[2].value.jid(), nullptr);
}

TEST(MediaRetryCrypto, SealedNotificationsOpenToTheirResults) {
  const auto media_key = mr_media_key();
  ferroschema::MediaRetryNotification success;
  success.set_stanza_id("MSG1");
  success.set_direct_path("/v/t62/new-path");
  success.set_result(ferroschema::MediaRetryNotification::SUCCESS);
  ferroschema::MediaRetryNotification no_id = success;
  no_id.clear_stanza_id();
  ferroschema::MediaRetryNotification empty_path = success;
  empty_path.set_direct_path("");
  ferroschema::MediaRetryNotification code2;
  code2.set_result(ferroschema::MediaRetryNotification::RESULT_2);
  ferroschema::MediaRetryNotification code3;
  code3.set_result(ferroschema::MediaRetryNotification::RESULT_3);
  ferroschema::MediaRetryNotification zero;
  zero.set_result(ferroschema::MediaRetryNotification::RESULT_0);
  ferroschema::MediaRetryNotification absent;
  absent.set_extra_data_4("ignored");
  // Result 7 with a direct path: out of range, read as if absent. The
  // generated class cannot hold 7, so the varint is appended by hand.
  ferroschema::MediaRetryNotification out_of_range;
  out_of_range.set_direct_path("/x");

  const struct {
    const char* name;
    std::string plain;
    MediaRetryResult expected;
  } cases[] = {
      {"success", success.SerializeAsString(), {Kind::Success, "/v/t62/new-path"}},
      {"no stanza id", no_id.SerializeAsString(), {Kind::Success, "/v/t62/new-path"}},
      {"empty path", empty_path.SerializeAsString(), {Kind::Success, ""}},
      {"code 2", code2.SerializeAsString(), {Kind::FailedCode2, ""}},
      {"code 3", code3.SerializeAsString(), {Kind::FailedCode3, ""}},
      {"result 0", zero.SerializeAsString(), {Kind::Failed, ""}},
      {"no result", absent.SerializeAsString(), {Kind::Failed, ""}},
      {"result 7", out_of_range.SerializeAsString() + std::string("\x18\x07", 2), {Kind::Failed, ""}},
  };
  const auto key = derive_retry_key(media_key);
  ASSERT_TRUE(key.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sealed;
    ASSERT_TRUE(ferrobase::libsignal::crypto::crypto_provider()
                    .aes256_gcm_encrypt(*key, mr_iv(), mr_text("MSG1"), mr_text(c.plain), sealed)
                    .has_value());
    std::vector<binary::Node> children;
    children.push_back(mr_encrypt(sealed, mr_iv_bytes()));
    const auto result = parse_notification(mr_notification("MSG1", std::move(children)), media_key);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(MediaRetryCrypto, BrokenNotificationsFailWithTheirTexts) {
  const auto media_key = mr_media_key();
  ferroschema::MediaRetryNotification success;
  success.set_stanza_id("MSG1");
  success.set_direct_path("/p");
  success.set_result(ferroschema::MediaRetryNotification::SUCCESS);
  const Bytes good = mr_seal_answer(success, "MSG1", media_key);
  ferroschema::MediaRetryNotification other_id = success;
  other_id.set_stanza_id("MSG2");
  ferroschema::MediaRetryNotification no_path;
  no_path.set_result(ferroschema::MediaRetryNotification::SUCCESS);
  Bytes tampered = good;
  tampered[2] ^= 0x04;
  auto other_key = media_key;
  other_key[0] ^= 1;

  const auto text_child = [](const char* tag) {
    return binary::NodeBuilder(tag).string_content("text").build();
  };
  const auto bytes_child = [](const char* tag, Bytes b) {
    return binary::NodeBuilder(tag).bytes(std::move(b)).build();
  };

  struct Case {
    const char* name;
    binary::Node notification;
    std::array<std::uint8_t, 32> key;
    std::string error;
  };
  std::vector<Case> cases;
  const auto with = [&](const char* name, std::vector<binary::Node> children, std::string error,
                        std::array<std::uint8_t, 32> key, std::string_view id = "MSG1") {
    cases.push_back({name, mr_notification(id, std::move(children)), key, std::move(error)});
  };
  const auto one = [](binary::Node n) {
    std::vector<binary::Node> v;
    v.push_back(std::move(n));
    return v;
  };
  cases.push_back({"no id",
                   binary::NodeBuilder("notification").children(one(mr_encrypt(good, mr_iv_bytes()))).build(),
                   media_key, "notification missing 'id' attribute"});
  cases.push_back({"no children", binary::NodeBuilder("notification").attr("id", "MSG1").build(), media_key,
                   "notification has neither <error> nor <encrypt> child"});
  with("unrelated child", one(binary::NodeBuilder("other").build()),
       "notification has neither <error> nor <encrypt> child", media_key);
  {
    std::vector<binary::Node> parts;
    parts.push_back(text_child("enc_p"));
    parts.push_back(bytes_child("enc_p", good));
    parts.push_back(bytes_child("enc_iv", mr_iv_bytes()));
    with("text enc_p before a bytes one",
         one(binary::NodeBuilder("encrypt").children(std::move(parts)).build()),
         "missing enc_p in encrypt node", media_key);
  }
  with("encrypt without children", one(binary::NodeBuilder("encrypt").build()),
       "missing enc_p in encrypt node", media_key);
  with("no enc_iv", one(binary::NodeBuilder("encrypt").children(one(bytes_child("enc_p", good))).build()),
       "missing enc_iv in encrypt node", media_key);
  with("short iv", one(mr_encrypt(good, Bytes(11, 0))), "Invalid IV length", media_key);
  with("tampered", one(mr_encrypt(tampered, mr_iv_bytes())), "AES-GCM decrypt failed: ", media_key);
  with("other media key", one(mr_encrypt(good, mr_iv_bytes())), "AES-GCM decrypt failed: ", other_key);
  with("shorter than a tag", one(mr_encrypt(Bytes(5, 0), mr_iv_bytes())),
       "AES-GCM decrypt failed: ", media_key);
  // Sealed for MSG1 but delivered as MSG2: the associated data differs.
  with("sealed for another id", one(mr_encrypt(good, mr_iv_bytes())), "AES-GCM decrypt failed: ", media_key,
       "MSG2");
  with("stanza id mismatch", one(mr_encrypt(mr_seal_answer(other_id, "MSG1", media_key), mr_iv_bytes())),
       "stanza ID mismatch: expected MSG1, got MSG2", media_key);
  with("success without path", one(mr_encrypt(mr_seal_answer(no_path, "MSG1", media_key), mr_iv_bytes())),
       "SUCCESS result but no directPath", media_key);
  {
    const auto key = derive_retry_key(media_key);
    Bytes junk;
    const std::string bad = "\x12\x7f";
    ASSERT_TRUE(ferrobase::libsignal::crypto::crypto_provider()
                    .aes256_gcm_encrypt(*key, mr_iv(), mr_text("MSG1"), mr_text(bad), junk)
                    .has_value());
    with("undecodable payload", one(mr_encrypt(junk, mr_iv_bytes())), "protobuf decode failed: ", media_key);
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_notification(c.notification, c.key);
    ASSERT_FALSE(result.has_value());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
      EXPECT_GT(result.error().size(), c.error.size());
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(MediaRetryCrypto, ErrorChildDecidesWithoutDecrypting) {
  const auto media_key = mr_media_key();
  ferroschema::MediaRetryNotification success;
  success.set_stanza_id("MSG1");
  success.set_direct_path("/p");
  success.set_result(ferroschema::MediaRetryNotification::SUCCESS);
  // The encrypt child is broken on purpose: the error child decides first,
  // whether it comes before or after it.
  const Bytes broken(20, 0);
  for (const bool error_first : {true, false}) {
    std::vector<binary::Node> children;
    auto error = binary::NodeBuilder("error").attr("code", "2").build();
    if (error_first) children.push_back(std::move(error));
    children.push_back(mr_encrypt(broken, mr_iv_bytes()));
    if (!error_first) children.push_back(binary::NodeBuilder("error").attr("code", "2").build());
    const auto result = parse_notification(mr_notification("MSG1", std::move(children)), media_key);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, Kind::FailedCode2);
  }

  const struct {
    std::optional<std::string_view> code;
    Kind kind;
  } codes[] = {
      {"2", Kind::FailedCode2},    {"3", Kind::FailedCode3},      {"+3", Kind::FailedCode3},
      {"1", Kind::Failed},         {"-", Kind::Failed},           {"3a", Kind::Failed},
      {"", Kind::Failed},          {"99999999999", Kind::Failed}, {"-2", Kind::Failed},
      {"+-3", Kind::Failed},       {" 3", Kind::Failed},          {std::nullopt, Kind::Failed},
      {"0003", Kind::FailedCode3},
  };
  for (const auto& c : codes) {
    SCOPED_TRACE(c.code ? std::string(*c.code) : "<none>");
    EXPECT_EQ(result_of_error_code(c.code), c.kind);
    std::vector<binary::Node> children;
    children.push_back(c.code ? binary::NodeBuilder("error").attr("code", *c.code).build()
                              : binary::NodeBuilder("error").build());
    const auto result = parse_notification(mr_notification("MSG1", std::move(children)), media_key);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->kind, c.kind);
  }
}

}  // namespace
}  // namespace ferrule::message::media_retry
