#include "ferrule/ferrobase/src/cached_records/record_json.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ferrule::ferrobase::cached_records {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::DeviceList;
using ::testing::HasSubstr;

Jid jid(std::string_view user, JidServer server, std::uint8_t agent = 0, std::uint16_t device = 0,
        std::uint16_t integrator = 0) {
  Jid j;
  j.user = CompactText(user);
  j.server = server;
  j.agent = agent;
  j.device = device;
  j.integrator = integrator;
  return j;
}

std::string server_of(JidServer server) { return std::string(ferrule::ferrobase::binary::jid::server_text(server)); }

// ---- JID ----

TEST(JidJson, WritesAllFiveKeysInOrderEvenWhenZero) {
  EXPECT_EQ(write_jid(jid("123", JidServer::Pn)).value(),
            R"({"user":"123","server":")" + server_of(JidServer::Pn) + R"(","agent":0,"device":0,"integrator":0})");
  EXPECT_EQ(write_jid(jid("a\"b\\\n", JidServer::Lid, 255, 65535, 65535)).value(),
            R"({"user":"a\"b\\\n","server":")" + server_of(JidServer::Lid) +
                R"(","agent":255,"device":65535,"integrator":65535})");
}

TEST(JidJson, EveryServerRoundTrips) {
  for (const JidServer server : {JidServer::Pn, JidServer::Lid, JidServer::Group, JidServer::Broadcast,
                                 JidServer::Newsletter, JidServer::Hosted, JidServer::HostedLid, JidServer::Zizadurez,
                                 JidServer::Interop, JidServer::Bot, JidServer::Call}) {
    const Jid original = jid("u1", server, 3, 7, 9);
    SCOPED_TRACE(server_of(server));
    EXPECT_EQ(read_jid(write_jid(original).value()).value(), original);
  }
}

TEST(JidJson, ArrayFormReadsLikeTheObjectForm) {
  const std::string server = server_of(JidServer::Pn);
  EXPECT_EQ(read_jid(R"(["5511",")" + server + R"(",0,0,0])").value(), jid("5511", JidServer::Pn));
  EXPECT_EQ(read_jid(R"({"integrator":0,"device":0,"agent":0,"server":")" + server + R"(","user":"5511"})").value(),
            jid("5511", JidServer::Pn));
}

TEST(JidJson, LegacyUserServerReadsAsTheUserServer) {
  const std::string text = R"({"user":"1","server":")" +
                           std::string(ferrule::ferrobase::binary::jid::kLegacyUserServer) +
                           R"(","agent":0,"device":2,"integrator":0})";
  EXPECT_EQ(read_jid(text).value(), jid("1", JidServer::Pn, 0, 2));
}

TEST(JidJson, RefusesEachFaultWithItsText) {
  const std::string s = server_of(JidServer::Pn);
  const struct {
    std::string text;
    RecordJsonError::Kind kind;
    std::string error;
  } cases[] = {
      {R"({"user":"1","server":")" + s + R"(","agent":0,"device":0,"device":1,"integrator":0})",
       RecordJsonError::Kind::Shape, "duplicate field `device`"},
      {R"({"user":"1","server":")" + s + R"(","agent":0,"device":0})", RecordJsonError::Kind::Shape,
       "missing field `integrator`"},
      {R"(["1",")" + s + R"(",0,0])", RecordJsonError::Kind::Shape, "invalid length 4, expected struct Jid with 5 elements"},
      {R"(["1",")" + s + R"(",0,0,0,0])", RecordJsonError::Kind::Shape,
       "invalid length 6, expected struct Jid with 5 elements"},
      {R"(["1",")" + s + R"(",0,65536,0])", RecordJsonError::Kind::Value, "invalid device"},
      {R"(["1",")" + s + R"(",256,0,0])", RecordJsonError::Kind::Value, "invalid agent"},
      {R"(["1",")" + s + R"(",-1,0,0])", RecordJsonError::Kind::Value, "invalid agent"},
      {R"(["1",")" + s + R"(",0,0,1.5])", RecordJsonError::Kind::Shape, "invalid integrator"},
      {R"(["1",")" + s + R"(",0,null,0])", RecordJsonError::Kind::Shape, "invalid device"},
      {R"([1,")" + s + R"(",0,0,0])", RecordJsonError::Kind::Shape, "invalid user"},
      {R"(["1","example.org",0,0,0])", RecordJsonError::Kind::Value, "Invalid JID format: unknown server: example.org"},
      // The empty server text (code 10) names no server: such a JID does not read back.
      {R"(["1","",0,0,0])", RecordJsonError::Kind::Value, "Invalid JID format: unknown server: "},
      {R"(["1",")" + s + R"(",0,0,0] x)", RecordJsonError::Kind::Syntax, "parse error"},
      {R"("1")", RecordJsonError::Kind::Shape, "invalid type: string \"1\", expected struct Jid"},
      {"", RecordJsonError::Kind::Syntax, "column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_jid(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), c.kind);
    EXPECT_THAT(read.error().message(), HasSubstr(c.error));
  }
}

TEST(JidJson, UnknownKeysAreSkippedWhateverTheyHold) {
  const std::string s = server_of(JidServer::Lid);
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string text = R"({"future":)" + deep + R"(,"user":"9","x":{"device":1,"device":2},"server":")" + s +
                           R"(","agent":0,"device":4,"integrator":0,"y":null})";
  EXPECT_EQ(read_jid(text).value(), jid("9", JidServer::Lid, 0, 4));
}

TEST(JidJson, UnknownServerKeepsTheJidErrorAsItsCause) {
  const auto read = read_jid(R"(["1","nowhere",0,0,0])");
  ASSERT_FALSE(read);
  ASSERT_TRUE(read.error().jid_cause().has_value());
  EXPECT_EQ(read.error().jid_cause()->text(), "unknown server: nowhere");
  EXPECT_EQ(read.error().debug_string(), R"(Value("Invalid JID format: unknown server: nowhere"))");
}

// ---- device lists ----

TEST(DeviceListJson, WritesTheFixedFormWithNullsAndWithoutAnAbsentRawId) {
  const DeviceList without{"u1", {{0, std::nullopt, false}, {5, 9, true}}, -3, std::nullopt, std::nullopt};
  EXPECT_EQ(write_device_list(without).value(),
            R"({"user":"u1","devices":[{"device_id":0,"key_index":null,"is_hosted":false},)"
            R"({"device_id":5,"key_index":9,"is_hosted":true}],"timestamp":-3,"phash":null})");
  // The list's "devices" value is the entries' own form, as the protocol
  // store keeps it in its devices_json column.
  EXPECT_THAT(write_device_list(without).value(), HasSubstr(R"("devices":)" + write_device_entries(without.devices) + ","));
  const DeviceList with{"u2", {}, 17, "2:abc", 42};
  EXPECT_EQ(write_device_list(with).value(), R"({"user":"u2","devices":[],"timestamp":17,"phash":"2:abc","raw_id":42})");
}

TEST(DeviceListJson, RoundTripsAtTheLimitsOfEveryField) {
  const DeviceList lists[] = {
      {"u", {{65535, 4294967295u, true}}, std::numeric_limits<std::int64_t>::min(), "", -1},
      {"u", {}, std::numeric_limits<std::int64_t>::max(), std::nullopt, std::numeric_limits<std::int32_t>::min()},
      {"u", {{1, 0, false}}, 0, "h", 0},
  };
  for (const auto& list : lists) {
    const std::string text = write_device_list(list).value();
    SCOPED_TRACE(text);
    EXPECT_EQ(read_device_list(text).value(), list);
  }
  // The signed raw id is written as its unsigned 32-bit bits.
  EXPECT_THAT(write_device_list(lists[0]).value(), HasSubstr(R"("raw_id":4294967295})"));
}

TEST(DeviceListJson, ReadsOptionalFieldsAndRefusesFaults) {
  const struct {
    const char* text;
    std::optional<DeviceList> list;
    const char* error;
  } cases[] = {
      {R"({"user":"u","devices":[{"device_id":2}],"timestamp":1})",
       DeviceList{"u", {{2, std::nullopt, false}}, 1, std::nullopt, std::nullopt}, ""},
      {R"({"user":"u","devices":[],"timestamp":1,"phash":null,"raw_id":null})",
       DeviceList{"u", {}, 1, std::nullopt, std::nullopt}, ""},
      {R"(["u",[[3,null,true]],5,"p"])", DeviceList{"u", {{3, std::nullopt, true}}, 5, "p", std::nullopt}, ""},
      {R"(["u",[],5,null,7])", DeviceList{"u", {}, 5, std::nullopt, 7}, ""},
      {R"(["u",[],5])", std::nullopt, "invalid length 3, expected struct DeviceListRecordDe with 5 elements"},
      {R"(["u",[],5,null,7,8])", std::nullopt, "invalid length 6"},
      {R"({"devices":[],"timestamp":1})", std::nullopt, "missing field `user`"},
      {R"({"user":"u","devices":[],"timestamp":9223372036854775808})", std::nullopt, "invalid timestamp"},
      {R"({"user":"u","devices":[],"timestamp":1,"raw_id":4294967296})", std::nullopt, "invalid raw_id"},
      {R"({"user":"u","devices":[],"timestamp":1,"raw_id":-1})", std::nullopt, "invalid raw_id"},
      {R"({"user":"u","devices":[{"device_id":1,"is_hosted":null}],"timestamp":1})", std::nullopt, "invalid is_hosted"},
      {R"({"user":"u","devices":{},"timestamp":1})", std::nullopt, "invalid devices"},
      {R"({"user":"u","user":"v","devices":[],"timestamp":1})", std::nullopt, "duplicate field `user`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_device_list(c.text);
    if (c.list) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, *c.list);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().message(), HasSubstr(c.error));
  }
}

TEST(DeviceListJson, EntriesWithoutHostedFlagReadAsNotHosted) {
  EXPECT_EQ(read_device_entries(R"([{"device_id":4,"key_index":1},[5,null]])").value(),
            (std::vector<DeviceEntry>{{4, 1, false}, {5, std::nullopt, false}}));
  EXPECT_FALSE(read_device_entries(R"([{"device_id":4,"is_hosted":null}])"));
}

// ---- limits: the text comes from a store that may be damaged ----

TEST(RecordJsonLimits, RefusesOversizedTextsListsAndStrings) {
  const std::string long_user(kMaxShortTextBytes + 1, 'a');
  const auto user = read_device_list(R"({"user":")" + long_user + R"(","devices":[],"timestamp":1})");
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().kind(), RecordJsonError::Kind::Limit);
  EXPECT_THAT(user.error().message(), HasSubstr("invalid user"));

  std::string many = "[";
  for (std::size_t i = 0; i <= kMaxListItems; ++i) many += i == 0 ? "[0,null]" : ",[0,null]";
  many += "]";
  const auto entries = read_device_entries(many);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().kind(), RecordJsonError::Kind::Limit);

  const auto huge = read_device_entries(std::string(kMaxRecordTextBytes + 1, ' '));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), RecordJsonError::Kind::Limit);

  // A flood of small values under an unknown key stops at the value budget.
  std::string flood = R"({"x":[)";
  for (int i = 0; i < 700'000; ++i) flood += i == 0 ? "0" : ",0";
  flood += R"(],"device_id":1})";
  const auto flooded = read_device_entries("[" + flood + "]");
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error().kind(), RecordJsonError::Kind::Limit);
}

TEST(RecordJsonLimits, DeepNestingIsCountedThroughNotBuilt) {
  const std::string deep = std::string(300'000, '[') + std::string(300'000, ']');
  const auto read = read_device_entries(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), RecordJsonError::Kind::Shape);
  EXPECT_FALSE(read_device_entries(std::string(300'000, '[')));
}

// ---- group routing ----

GroupRoutingInfo sample_group() {
  GroupRoutingInfo info;
  info.participants = {jid("111", JidServer::Lid), jid("222", JidServer::Pn, 0, 3)};
  info.addressing_mode = AddressingMode::Lid;
  info.lid_to_pn_map = {{"111", jid("5511", JidServer::Pn)}, {"333", jid("5533", JidServer::Pn)}};
  return info;
}

TEST(GroupRoutingJson, WritesKeysInOrderAndLeavesOutAnAbsentAnnounceFlag) {
  GroupRoutingInfo info = sample_group();
  const std::string pn = server_of(JidServer::Pn);
  const std::string lid = server_of(JidServer::Lid);
  const std::string written = write_group_routing_info(info).value();
  EXPECT_EQ(written, R"({"participants":[{"user":"111","server":")" + lid +
                         R"(","agent":0,"device":0,"integrator":0},{"user":"222","server":")" + pn +
                         R"(","agent":0,"device":3,"integrator":0}],"addressing_mode":"lid","lid_to_pn_map":{"111":{"user":"5511","server":")" +
                         pn + R"(","agent":0,"device":0,"integrator":0},"333":{"user":"5533","server":")" + pn +
                         R"(","agent":0,"device":0,"integrator":0}}})");
  info.is_community_announce = false;
  EXPECT_THAT(write_group_routing_info(info).value(), HasSubstr(R"("addressing_mode":"lid","is_community_announce":false,)"));
  EXPECT_EQ(read_group_routing_info(write_group_routing_info(info).value()).value(), info);
  EXPECT_EQ(write_group_routing_info(GroupRoutingInfo{}).value(),
            R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":{}})");
}

TEST(GroupRoutingJson, ReadsDefaultsArraysAndRepeatedMapNames) {
  const std::string pn = server_of(JidServer::Pn);
  GroupRoutingInfo empty;
  EXPECT_EQ(read_group_routing_info(R"({"participants":[],"addressing_mode":"pn"})").value(), empty);
  EXPECT_EQ(read_group_routing_info(R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":{},"is_community_announce":null})").value(), empty);
  EXPECT_EQ(read_group_routing_info(R"([[],"pn"])").value(), empty);
  const auto read = read_group_routing_info(R"([[],"lid",true,{"7":["1",")" + pn + R"(",0,0,0],"8":["2",")" + pn +
                                            R"(",0,0,0],"7":["3",")" + pn + R"(",0,0,0]}])");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->is_community_announce, true);
  ASSERT_EQ(read->lid_to_pn_map.size(), 2u);
  EXPECT_EQ(read->lid_to_pn_map[0].first, "7");
  EXPECT_EQ(read->lid_to_pn_map[0].second, jid("3", JidServer::Pn));
}

TEST(GroupRoutingJson, RefusesUnknownModesAndBadShapes) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"participants":[],"addressing_mode":"LID"})", "unknown AddressingMode: LID"},
      {R"({"participants":[],"addressing_mode":""})", "unknown AddressingMode: "},
      {R"({"addressing_mode":"pn"})", "missing field `participants`"},
      {R"([[]])", "invalid length 1, expected struct GroupRoutingInfoDe with 4 elements"},
      {R"({"participants":[1],"addressing_mode":"pn"})", "invalid type: integer `1`, expected struct Jid"},
      {R"({"participants":[],"addressing_mode":"pn","lid_to_pn_map":[]})", "invalid lid_to_pn_map"},
      {R"({"participants":[],"addressing_mode":"pn","is_community_announce":1})", "invalid is_community_announce"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_group_routing_info(c.text);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().message(), HasSubstr(c.error));
  }
}

// ---- LID pairs ----

TEST(LidPnEntryJson, WritesReadsAndRefusesUnknownSources) {
  const LidPnEntry entry{std::make_shared<const std::string>("100"), std::make_shared<const std::string>("5511"), -5,
                         LearningSource::DeviceNotification};
  const std::string text = write_lid_pn_entry(entry).value();
  EXPECT_EQ(text, R"({"lid":"100","phone_number":"5511","created_at":-5,"learning_source":"device_notification"})");
  EXPECT_EQ(read_lid_pn_entry(text).value(), entry);
  EXPECT_EQ(read_lid_pn_entry(R"(["100","5511",-5,"device_notification"])").value(), entry);
  const auto unknown = read_lid_pn_entry(R"(["100","5511",1,"Usync"])");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown LearningSource: Usync");
  EXPECT_THAT(read_lid_pn_entry(R"(["100","5511",1])").error().message(),
              HasSubstr("invalid length 3, expected struct LidPnEntry with 4 elements"));
  EXPECT_FALSE(write_lid_pn_entry(LidPnEntry{}));
}

TEST(LidPnEntryJson, EveryLearningSourceRoundTrips) {
  for (std::uint8_t code = 0; code <= static_cast<std::uint8_t>(LearningSource::Other); ++code) {
    const LidPnEntry entry{std::make_shared<const std::string>("l"), std::make_shared<const std::string>("p"), code,
                           static_cast<LearningSource>(code)};
    EXPECT_EQ(read_lid_pn_entry(write_lid_pn_entry(entry).value()).value(), entry);
  }
}

TEST(RecordJsonWriter, RefusesTextThatIsNotUtf8) {
  const auto written = write_jid(jid("\xff", JidServer::Pn));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), RecordJsonError::Kind::Encoding);
}

}  // namespace
}  // namespace ferrule::ferrobase::cached_records
