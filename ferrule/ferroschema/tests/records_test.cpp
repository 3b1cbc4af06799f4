// Vectors of the stand-alone records: pairing identity, app-state transport,
// small records, the stored message record, and their entry points.
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <optional>
#include <string>

#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/proto/content.pb.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/ferroschema/proto/records.pb.h"
#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/ferroschema/src/media_retry.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::bytes_of;
using testing::hex_of;
using testing::span_of;
using K = DecodeErrorKind;

template <typename T>
struct DecodeCase {
  const char* name;
  const char* hex;
  std::function<void(const T&)> check;
};

template <typename T>
void run_decode_cases(DecodeResult (*decode)(Bytes, T&), std::initializer_list<DecodeCase<T>> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    T out;
    const std::string bytes = bytes_of(c.hex);
    const auto r = decode(span_of(bytes), out);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    c.check(out);
  }
}

struct RecordErrorCase {
  const char* name;
  const char* hex;
  DecodeError error;
};

template <typename T>
void run_error_cases(DecodeResult (*decode)(Bytes, T&), std::initializer_list<RecordErrorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    T out;
    const std::string bytes = bytes_of(c.hex);
    const auto r = decode(span_of(bytes), out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error) << r.error().message();
    // Nothing of a failed decode is handed out.
    EXPECT_EQ(out.ByteSizeLong(), 0U);
  }
}

DecodeError record_mismatch(std::uint32_t field, std::uint32_t expected, std::uint32_t found) {
  return {.kind = K::wire_type_mismatch, .field_number = field, .expected = expected, .found = found};
}

// ---------------------------------------------------------------- pairing records

TEST(DeviceIdentityRecordsTest, DecodeVectors) {
  run_decode_cases<ADVHmacContainer>(
      decode_adv_hmac_container, {
                                     {"account type 5 is not kept", "0A 01 61 12 01 62 18 05",
                                      [](const auto& m) {
                                        EXPECT_EQ(m.details(), "a");
                                        EXPECT_EQ(m.hmac(), "b");
                                        EXPECT_FALSE(m.has_account_type());
                                      }},
                                     {"account type 1 is kept", "18 01",
                                      [](const auto& m) { EXPECT_EQ(m.account_type(), ADV_ACCOUNT_TYPE_1); }},
                                 });
  run_decode_cases<ADVDeviceIdentity>(
      decode_adv_device_identity,
      {
          {"empty", "", [](const auto& m) { EXPECT_EQ(m.ByteSizeLong(), 0U); }},
          {"device type 3 alone", "28 03", [](const auto& m) { EXPECT_FALSE(m.has_device_type()); }},
          {"1 then 7 stays 1", "28 01 28 07", [](const auto& m) { EXPECT_EQ(m.device_type(), HOSTED); }},
          {"7 then 0 becomes 0", "28 07 28 00",
           [](const auto& m) {
             EXPECT_TRUE(m.has_device_type());
             EXPECT_EQ(m.device_type(), STANDARD);
           }},
          {"timestamp keeps 64 bits", "10 80 80 80 80 80 20",
           [](const auto& m) { EXPECT_EQ(m.timestamp(), std::uint64_t{1} << 40U); }},
          {"raw id keeps the low 32 bits of 2^32 + 5", "08 85 80 80 80 10",
           [](const auto& m) { EXPECT_EQ(m.raw_id(), 5U); }},
      });
  run_decode_cases<KeyIndexList>(decode_key_index_list,
                                 {
                                     {"packed then unpacked indexes", "22 03 01 02 03 20 04",
                                      [](const auto& m) {
                                        ASSERT_EQ(m.valid_indexes_size(), 4);
                                        for (int i = 0; i < 4; ++i)
                                          EXPECT_EQ(m.valid_indexes(i), static_cast<std::uint32_t>(i + 1));
                                      }},
                                 });
  run_decode_cases<VerifiedNameDetails>(
      decode_verified_name_details,
      {
          {"field 3 as a varint is skipped", "18 05 08 07", [](const auto& m) { EXPECT_EQ(m.serial(), 7U); }},
          {"localized names append", "42 03 0A 01 61 42 00",
           [](const auto& m) {
             ASSERT_EQ(m.localized_names_size(), 2);
             EXPECT_EQ(m.localized_names(0).lg(), "a");
           }},
      });
}

TEST(DeviceIdentityRecordsTest, DecodeErrors) {
  run_error_cases<KeyIndexList>(decode_key_index_list,
                                {{"indexes as fixed64", "21 00 00 00 00 00 00 00 00", record_mismatch(4, 2, 1)}});
  run_error_cases<ADVDeviceIdentity>(decode_adv_device_identity,
                                     {{"key index length-delimited", "1A 00", record_mismatch(3, 0, 2)},
                                      {"cut varint", "08 80", {.kind = K::unexpected_end}}});
  run_error_cases<ADVSignedDeviceIdentity>(
      decode_adv_signed_device_identity, {{"details as varint", "08 01", record_mismatch(1, 2, 0)},
                                          {"length past the end", "0A 05 61", {.kind = K::unexpected_end}}});
}

TEST(DeviceIdentityRecordsTest, VerifiedNameBudget) {
  // Each localized name draws from the 32 MiB element budget; enough empty ones
  // exhaust it whatever one element costs.
  std::string many;
  for (int i = 0; i < 4'000'000; ++i) many.append("\x42\x00", 2);
  VerifiedNameDetails out;
  const auto r = decode_verified_name_details(span_of(many), out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, K::element_budget_exceeded);
}

TEST(DeviceIdentityRecordsTest, SignedIdentityEncoding) {
  ADVSignedDeviceIdentity identity;
  EXPECT_EQ(encode_adv_signed_device_identity(identity), "");
  identity.set_details("abc");
  EXPECT_EQ(hex_of(encode_adv_signed_device_identity(identity)), "0A 03 61 62 63");
  identity.set_device_signature("");
  identity.set_account_signature_key("k");
  EXPECT_EQ(hex_of(encode_adv_signed_device_identity(identity)), "0A 03 61 62 63 12 01 6B 22 00");
}

// ---------------------------------------------------------------- app-state transport

TEST(AppStateSyncRecordsTest, PatchEncodingVectors) {
  struct Case {
    const char* name;
    std::function<void(SyncdPatch&)> fill;
    const char* hex;
  };
  const Case cases[] = {
      {"no field", [](SyncdPatch&) {}, ""},
      {"field 8 = 200", [](SyncdPatch& p) { p.set_extra_count_8(200); }, "40 C8 01"},
      {"mutation without record", [](SyncdPatch& p) { p.add_mutations()->set_operation(1); }, "12 02 08 01"},
      {"empty mutation", [](SyncdPatch& p) { p.add_mutations(); }, "12 00"},
      {"present empty snapshot mac", [](SyncdPatch& p) { p.set_snapshot_mac(""); }, "22 00"},
      {"every field in number order",
       [](SyncdPatch& p) {
         p.set_extra_data_9("z");
         p.set_extra_count_8(1);
         p.mutable_extra_info_7()->set_extra_number_1(2);
         p.mutable_extra_info_7()->set_extra_text_2("t");
         p.mutable_key_id()->set_id("k");
         p.set_patch_mac("p");
         p.set_snapshot_mac("s");
         p.mutable_external_mutations()->set_direct_path("d");
         p.mutable_external_mutations()->set_extra_number_4(3);
         auto* m = p.add_mutations();
         m->set_operation(0);
         m->mutable_record()->mutable_index()->set_blob("i");
         m->mutable_record()->mutable_value()->set_blob("v");
         m->mutable_record()->mutable_key_id()->set_id("q");
         p.mutable_version()->set_version(7);
       },
       "0A 02 08 07 12 13 08 00 12 0F 0A 03 0A 01 69 12 03 0A 01 76 1A 03 0A 01 71 1A 05 12 01 64 20 03 "
       "22 01 73 2A 01 70 32 03 0A 01 6B 3A 05 08 02 12 01 74 40 01 4A 01 7A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SyncdPatch patch;
    c.fill(patch);
    const auto bytes = encode_syncd_patch(patch);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(hex_of(*bytes), hex_of(bytes_of(c.hex)));
    SyncdPatch back;
    ASSERT_TRUE(decode_syncd_patch(span_of(*bytes), back).has_value());
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(patch, back));
  }
}

TEST(AppStateSyncRecordsTest, DecodeVectors) {
  run_decode_cases<SyncdPatch>(decode_syncd_patch,
                               {
                                   {"unknown operation is kept", "12 02 08 07",
                                    [](const auto& p) { EXPECT_EQ(p.mutations(0).operation(), 7); }},
                                   {"repeated version merges, later wins", "0A 02 08 01 0A 02 08 09",
                                    [](const auto& p) { EXPECT_EQ(p.version().version(), 9U); }},
                               });
  run_decode_cases<SyncdBlobReference>(decode_syncd_snapshot_ref,
                                       {{"reference", "12 01 64 20 05", [](const auto& r) {
                                           EXPECT_EQ(r.direct_path(), "d");
                                           EXPECT_EQ(r.extra_number_4(), 5U);
                                         }}});
  run_decode_cases<SyncdSnapshotRecovery>(decode_syncd_snapshot_recovery,
                                          {{"one plain record", "1A 04 0A 02 20 03", [](const auto& r) {
                                              ASSERT_EQ(r.records_size(), 1);
                                              EXPECT_EQ(r.records(0).data().version(), 3);
                                            }}});
  run_error_cases<SyncdPatch>(decode_syncd_patch, {{"mutations as varint", "10 00", record_mismatch(2, 2, 0)}});
  run_error_cases<SyncdSnapshot>(decode_syncd_snapshot,
                                 {{"record past its end", "12 02 0A 05 61", {.kind = K::unexpected_end}}});
  run_error_cases<SyncdMutations>(decode_syncd_mutations,
                                  {{"bad key", "00", {.kind = K::invalid_field_number}}});
}

TEST(AppStateSyncRecordsTest, FingerprintIsPacked) {
  AppStateSyncKeyFingerprint f;
  f.add_device_indexes(0);
  f.add_device_indexes(128);
  EXPECT_EQ(hex_of(encode_app_state_sync_key_fingerprint(f)), "1A 03 00 80 01");
  f.clear_device_indexes();
  EXPECT_EQ(encode_app_state_sync_key_fingerprint(f), "");
}

// ---------------------------------------------------------------- small records

TEST(SmallRecordsTest, Vectors) {
  MediaReuploadRequest request;
  EXPECT_EQ(encode_media_reupload_request(request), "");
  request.set_stanza_id("ID1");
  EXPECT_EQ(hex_of(encode_media_reupload_request(request)), "0A 03 49 44 31");

  run_decode_cases<MessageSecretEnvelope>(
      decode_message_secret_envelope,
      {{"fixed32 little-endian", "0D 01 02 03 04 12 00 1A 01 78", [](const auto& e) {
          EXPECT_EQ(e.version(), 0x04030201U);
          EXPECT_TRUE(e.has_iv());
          EXPECT_EQ(e.payload(), "x");
        }}});
  run_error_cases<MessageSecretEnvelope>(decode_message_secret_envelope,
                                         {{"short fixed32", "0D 01 02 03", {.kind = K::unexpected_end}}});
  run_decode_cases<LidMigrationMappingPayload>(decode_lid_migration_mapping_payload,
                                               {{"mapping without numbers", "0A 00 10 05", [](const auto& p) {
                                                   ASSERT_EQ(p.mappings_size(), 1);
                                                   EXPECT_EQ(p.mappings(0).pn(), 0U);
                                                   EXPECT_EQ(p.chat_db_migration_timestamp(), 5U);
                                                 }}});
  run_decode_cases<EventAnswer>(
      decode_event_answer,
      {
          {"empty", "", [](const auto& a) { EXPECT_EQ(a.ByteSizeLong(), 0U); }},
          {"choice 4 is dropped, count -1 kept", "08 04 18 FF FF FF FF FF FF FF FF FF 01",
           [](const auto& a) {
             EXPECT_FALSE(a.has_response());
             EXPECT_EQ(a.extra_guest_count(), -1);
           }},
      });
  EventAnswer answer;
  answer.set_response(EventAnswer::CHOICE_2);
  answer.set_timestamp_ms(1);
  EXPECT_EQ(hex_of(encode_event_answer(answer)), "08 02 10 01");
}

TEST(SmallRecordsTest, MediaRetryNotification) {
  run_decode_cases<MediaRetryNotification>(
      decode_media_retry_notification,
      {
          {"empty", "", [](const auto& n) { EXPECT_EQ(n.ByteSizeLong(), 0U); }},
          {"result 4 is dropped", "0A 01 61 18 04",
           [](const auto& n) {
             EXPECT_EQ(n.stanza_id(), "a");
             EXPECT_FALSE(n.has_result());
           }},
          {"success", "12 01 70 18 01",
           [](const auto& n) { EXPECT_EQ(n.result(), MediaRetryNotification::SUCCESS); }},
      });
  run_error_cases<MediaRetryNotification>(decode_media_retry_notification,
                                          {{"stanza id not UTF-8", "0A 02 C3 28", {.kind = K::invalid_utf8}},
                                           {"result as bytes", "1A 00", record_mismatch(3, 0, 2)}});
}

TEST(SmallRecordsTest, MediaRetryOutcomes) {
  using Kind = MediaRetryOutcome::Kind;
  struct Case {
    const char* name;
    const char* hex;
    std::optional<Kind> kind;  ///< nothing: the read fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {"empty body", "", Kind::general_error, ""},
      {"result 0 is the same as none", "18 00", Kind::general_error, ""},
      {"success with a path", "0A 02 49 44 12 01 70 18 01", Kind::success, ""},
      {"absent stanza id is not checked", "12 01 70 18 01", Kind::success, ""},
      {"result 2", "18 02", Kind::result_2, ""},
      {"result 3", "18 03", Kind::result_3, ""},
      {"success without a path", "18 01", std::nullopt, "SUCCESS result but no directPath"},
      {"other stanza", "0A 01 58 18 01", std::nullopt, "stanza ID mismatch: expected ID, got X"},
      {"undecodable", "0A 05", std::nullopt, "protobuf decode failed: unexpected end of buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = bytes_of(c.hex);
    const auto r = read_media_retry_notification(span_of(body), "ID");
    if (!c.kind) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->kind, *c.kind);
    EXPECT_EQ(r->direct_path, *c.kind == Kind::success ? "p" : "");
  }
}

TEST(SmallRecordsTest, StickerMetadataSizes) {
  StickerMetadata s;
  s.set_is_lottie(false);
  EXPECT_EQ(s.ByteSizeLong(), 2U);
  s.Clear();
  s.set_last_used(-1);
  EXPECT_EQ(s.ByteSizeLong(), 11U);
  s.set_weight(1.5F);
  EXPECT_EQ(s.ByteSizeLong(), 16U);
  EXPECT_EQ(encode_sticker_metadata(s).size(), 16U);
}

TEST(SmallRecordsTest, EncodeEntriesWriteFieldOrder) {
  ReactionMessage reaction;
  reaction.set_sender_timestamp_ms(1);
  reaction.set_text("x");
  reaction.mutable_key()->set_id("i");
  EXPECT_EQ(hex_of(encode_reaction_message(reaction)), "0A 03 1A 01 69 12 01 78 20 01");
  HistorySyncConfig config;
  config.set_storage_quota_mb(3);
  config.set_full_sync_days_limit(1);
  EXPECT_EQ(hex_of(encode_history_sync_config(config)), "08 01 18 03");
}

TEST(HistorySyncEntryTest, ConversationRecordIsReset) {
  Conversation conversation;
  const std::string first = bytes_of("0A 01 61 12 00 1A 01 74");
  ASSERT_TRUE(decode_history_sync_conversation_into(span_of(first), conversation).has_value());
  EXPECT_EQ(conversation.messages_size(), 1);
  const std::string second = bytes_of("0A 01 62");
  ASSERT_TRUE(decode_history_sync_conversation_into(span_of(second), conversation).has_value());
  EXPECT_EQ(conversation.id(), "b");
  EXPECT_EQ(conversation.messages_size(), 0);
  EXPECT_FALSE(conversation.has_text_3());
  const std::string bad = bytes_of("12 05");
  EXPECT_FALSE(decode_history_sync_conversation_into(span_of(bad), conversation).has_value());
  EXPECT_EQ(conversation.ByteSizeLong(), 0U);
}

// ---------------------------------------------------------------- stored message record

TEST(WebMessageInfoTest, DecodeVectors) {
  run_decode_cases<WebMessageInfo>(
      decode_web_message_info,
      {
          {"empty", "", [](const auto& w) { EXPECT_EQ(w.ByteSizeLong(), 0U); }},
          {"status 6 stays absent", "20 06", [](const auto& w) { EXPECT_FALSE(w.has_status()); }},
          {"status 5 then 9 keeps 5", "20 05 20 09",
           [](const auto& w) { EXPECT_EQ(w.status(), WebMessageInfo::PLAYED); }},
          {"stub type 229 dropped", "C0 01 E5 01",
           [](const auto& w) { EXPECT_FALSE(w.has_message_stub_type()); }},
          {"stub type 231 dropped", "C0 01 E7 01",
           [](const auto& w) { EXPECT_FALSE(w.has_message_stub_type()); }},
          {"stub type 230 kept", "C0 01 E6 01",
           [](const auto& w) { EXPECT_EQ(w.message_stub_type(), MESSAGE_STUB_TYPE_230); }},
          {"228 then 229 keeps 228", "C0 01 E4 01 C0 01 E5 01",
           [](const auto& w) { EXPECT_EQ(w.message_stub_type(), MESSAGE_STUB_TYPE_228); }},
          {"numbers outside the record are skipped", "38 01 7A 00 A8 03 01 E2 03 00 A0 05 01",
           [](const auto& w) { EXPECT_EQ(w.ByteSizeLong(), 0U); }},
          {"texts in wire order", "D2 01 01 61 D2 01 00 D2 01 01 63",
           [](const auto& w) {
             ASSERT_EQ(w.message_stub_parameters_size(), 3);
             EXPECT_EQ(w.message_stub_parameters(0), "a");
             EXPECT_EQ(w.message_stub_parameters(1), "");
             EXPECT_EQ(w.message_stub_parameters(2), "c");
           }},
          {"key merges", "0A 03 0A 01 61 0A 02 10 01",
           [](const auto& w) {
             EXPECT_EQ(w.key().remote_jid(), "a");
             EXPECT_TRUE(w.key().from_me());
           }},
          {"choice 0 and 3 dropped", "B2 03 04 2A 02 10 00 B2 03 04 2A 02 10 03",
           [](const auto& w) { EXPECT_FALSE(w.field_54().field_5().has_field_2()); }},
          {"choice 2 kept", "B2 03 04 2A 02 10 02",
           [](const auto& w) {
             EXPECT_EQ(w.field_54().field_5().field_2(), WebMessageInfo::NumberAndChoice::ENUM2_2);
           }},
          {"item 72 with only field 3", "C2 04 03 1A 01 78",
           [](const auto& w) {
             EXPECT_EQ(w.field_72(0).field_1(), "");
             EXPECT_EQ(w.field_72(0).field_3(), "x");
           }},
          {"sub 75 state 6 dropped", "DA 04 02 10 06",
           [](const auto& w) { EXPECT_FALSE(w.field_75().has_field_2()); }},
          {"sub 44 reads numbers 44 and 45", "E2 02 08 08 01 E0 02 02 E8 02 03",
           [](const auto& w) {
             EXPECT_EQ(w.field_44().field_44(), 2U);
             EXPECT_EQ(w.field_44().field_45(), 3U);
           }},
          {"payment info", "EA 01 02 10 01",
           [](const auto& w) { EXPECT_EQ(w.payment_info().value_2(), 1U); }},
      });
  run_error_cases<WebMessageInfo>(decode_web_message_info,
                                  {{"invalid UTF-8 stub text", "D2 01 02 C3 28", {.kind = K::invalid_utf8}},
                                   {"sub 44 field 45 as bytes", "E2 02 03 EA 02 00", record_mismatch(45, 0, 2)},
                                   {"key as varint", "08 00", record_mismatch(1, 2, 0)}});
}

// A WebMessageInfo whose content nests `levels` records below it: Message,
// WrappedMessage, Message, ... alternately.
std::string nested_below_record(int levels) {
  std::string inner;
  for (int level = levels; level >= 1; --level) {
    // Level 1 sits in field 2 of the record; a Message (odd level) sits in
    // field 1 of a wrapper, a wrapper (even level) in field 37 of a Message.
    std::string framed = level == 1 ? "\x12" : (level % 2 == 1 ? "\x0A" : "\xAA\x02");
    std::size_t n = inner.size();
    do {
      auto b = static_cast<std::uint8_t>(n & 0x7FU);
      n >>= 7U;
      if (n != 0) b |= 0x80U;
      framed.push_back(static_cast<char>(b));
    } while (n != 0);
    inner = framed + inner;
  }
  return inner;
}

TEST(WebMessageInfoTest, NestingLimitCountsFromTheRecord) {
  WebMessageInfo w;
  EXPECT_TRUE(decode_web_message_info(span_of(nested_below_record(100)), w).has_value());
  const auto r = decode_web_message_info(span_of(nested_below_record(101)), w);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, K::depth_exceeded);
}

TEST(WebMessageInfoTest, StubTypeLookup) {
  EXPECT_EQ(message_stub_type_from_number(0), 0U);
  EXPECT_EQ(message_stub_type_from_number(228), 228U);
  EXPECT_EQ(message_stub_type_from_number(229), std::nullopt);
  EXPECT_EQ(message_stub_type_from_number(230), 230U);
  EXPECT_EQ(message_stub_type_from_number(231), std::nullopt);
  // The generated enum agrees with the lookup for every number.
  for (std::uint32_t n = 0; n < 300; ++n) {
    EXPECT_EQ(MessageStubType_IsValid(static_cast<int>(n)), message_stub_type_from_number(n).has_value())
        << n;
  }
}

}  // namespace
}  // namespace ferrule::ferroschema
