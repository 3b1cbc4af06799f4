#include "ferrule/storages/sqlite-storage/src/sqlite_store/record_statements.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"

#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::DeviceList;
using ferrule::ferrobase::store_backend::LidPnMappingEntry;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::TcTokenEntry;

/// The text of the error a StoreError carries.
std::string source_text_of(const StoreError& error) {
  const auto* source = error.source();
  return source != nullptr ? source->to_string() : std::string();
}

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();

TEST(BaseKeyStatements, KeepsTheFirstTimeAndComparesBytes) {
  auto conn = migrated_memory();
  must(upsert_base_key(conn, "a@u.0", "M1", bytes({1, 2, 3}), 1, 1000));
  must(upsert_base_key(conn, "a@u.0", "M1", bytes({4, 5, 6}), 1, 2000));
  must(upsert_base_key(conn, "a@u.0", "M1", bytes({7}), 2, 1500));
  EXPECT_EQ(query_int(conn, "SELECT created_at FROM base_keys WHERE device_id = 1"), 1000);
  EXPECT_TRUE(must(has_same_base_key(conn, "a@u.0", "M1", bytes({4, 5, 6}), 1)));
  EXPECT_FALSE(must(has_same_base_key(conn, "a@u.0", "M1", bytes({4, 5}), 1)));
  EXPECT_FALSE(must(has_same_base_key(conn, "a@u.0", "M2", bytes({4, 5, 6}), 1)));
  EXPECT_EQ(must(delete_expired_base_key_rows(conn, 1000, 1)), 0u);  // equal to the cut-off survives
  EXPECT_EQ(must(delete_expired_base_key_rows(conn, 1001, 1)), 1u);
  EXPECT_TRUE(must(has_same_base_key(conn, "a@u.0", "M1", bytes({7}), 2)));
  must(delete_base_key_row(conn, "a@u.0", "M1", 2));
  EXPECT_FALSE(must(has_same_base_key(conn, "a@u.0", "M1", bytes({7}), 2)));
  EXPECT_EQ(must(delete_expired_base_key_rows(conn, 5000, 1)), 0u);
}

TEST(LidMappingStatements, UpsertKeepsCreatedAtAndReadsBothWays) {
  auto conn = migrated_memory();
  exec(conn, "INSERT INTO device (id, lid, pn, registration_id, noise_key, identity_key, signed_pre_key, "
             "signed_pre_key_id, signed_pre_key_signature, adv_secret_key) VALUES "
             "(1, '', '', 1, X'', X'', X'', 1, X'', X''), (2, '', '', 1, X'', X'', X'', 1, X'', X'')");
  must(upsert_lid_mapping(conn, {"L1", "P", 10, "first", 100}, 1));
  must(upsert_lid_mapping(conn, {"L1", "P2", 20, "second", 150}, 1));
  EXPECT_EQ(must(read_lid_mapping_by_lid(conn, "L1", 1)), (LidPnMappingEntry{"L1", "P2", 10, "second", 150}));
  must(upsert_lid_mapping(conn, {"L1b", "P", 30, "x", 100}, 1));
  must(upsert_lid_mapping(conn, {"L2", "P", 30, "y", 200}, 1));
  must(upsert_lid_mapping(conn, {"L3", "P", 30, "z", 900}, 2));
  EXPECT_EQ(must(read_lid_mapping_by_pn(conn, "P", 1))->lid, "L2");
  EXPECT_EQ(must(read_lid_mapping_by_pn(conn, "nobody", 1)), std::nullopt);
  EXPECT_EQ(must(read_all_lid_mappings(conn, 1)).size(), 3u);
  EXPECT_TRUE(must(read_all_lid_mappings(conn, 3)).empty());
}

TEST(TcTokenStatements, ReceivedTokensOnlyMoveForward) {
  auto conn = migrated_memory();
  const struct {
    const char* what;
    std::optional<TcTokenEntry> before;
    std::int64_t received_at;
    bool writes;
  } cases[] = {
      {"no row", std::nullopt, 50, true},
      {"older received", TcTokenEntry{bytes({1}), 100, 7}, 99, false},
      {"same time", TcTokenEntry{bytes({1}), 100, 7}, 100, true},
      {"sender-only row", TcTokenEntry{{}, 500, 500}, 1, true},
  };
  for (const auto& c : cases) {
    must(delete_tc_token_row(conn, "j", 1));
    if (c.before) must(upsert_tc_token(conn, "j", *c.before, 1, 1000));
    auto done = shared::with_transaction(conn, shared::TransactionMode::Immediate,
                                         [&] { return store_received_tc_token_rows(conn, "j", bytes({9}), c.received_at, 1, 2000); });
    ASSERT_TRUE(done) << c.what;
    EXPECT_EQ(*done, c.writes) << c.what;
    const auto stored = must(read_tc_token(conn, "j", 1));
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(stored->token, c.writes ? bytes({9}) : c.before->token) << c.what;
    // The sender half is never touched by a received token.
    EXPECT_EQ(stored->sender_timestamp, c.before ? c.before->sender_timestamp : std::nullopt) << c.what;
  }
}

TEST(TcTokenStatements, SenderTimestampAndPutAndBatchRead) {
  auto conn = migrated_memory();
  must(upsert_tc_token_sender_timestamp(conn, "s", 300, 1, 1000));
  EXPECT_EQ(must(read_tc_token(conn, "s", 1)), (TcTokenEntry{{}, 300, 300}));
  must(upsert_tc_token_sender_timestamp(conn, "s", 200, 1, 1000));
  EXPECT_EQ(must(read_tc_token(conn, "s", 1))->sender_timestamp, 300);
  must(upsert_tc_token(conn, "t", TcTokenEntry{bytes({1}), 10, std::nullopt}, 1, 1000));
  must(upsert_tc_token_sender_timestamp(conn, "t", 200, 1, 1000));
  EXPECT_EQ(must(read_tc_token(conn, "t", 1)), (TcTokenEntry{bytes({1}), 10, 200}));
  must(upsert_tc_token(conn, "t", TcTokenEntry{bytes({2}), 11, std::nullopt}, 1, 1000));
  EXPECT_EQ(must(read_tc_token(conn, "t", 1))->sender_timestamp, std::nullopt);

  std::vector<std::string> jids;
  for (int i = 0; i < 1200; ++i) jids.push_back("j" + std::to_string(i));
  jids[1199] = "t";
  jids[3] = "t";
  const auto found = must(read_tc_tokens(conn, jids, 1));
  ASSERT_EQ(found.size(), 1200u);
  EXPECT_EQ(found[3], found[1199]);
  ASSERT_TRUE(found[3]);
  EXPECT_EQ(found[3]->token, bytes({2}));
  EXPECT_EQ(found[0], std::nullopt);
  EXPECT_TRUE(must(read_tc_tokens(conn, std::vector<std::string>{}, 1)).empty());
  EXPECT_EQ(must(read_all_tc_token_jids(conn, 1)).size(), 2u);
  EXPECT_TRUE(must(read_all_tc_token_jids(conn, 2)).empty());
}

TEST(TcTokenStatements, SweepNeedsBothHalvesDead) {
  auto conn = migrated_memory();
  constexpr std::int64_t kCut = 1000;
  const struct {
    const char* jid;
    TcTokenEntry entry;
    bool deleted;
  } rows[] = {
      {"live-token-null-sender", {bytes({1}), kCut, std::nullopt}, false},
      {"dead-token-live-sender", {bytes({1}), kCut - 1, kCut}, false},
      {"dead-token-null-sender", {bytes({1}), kCut - 1, std::nullopt}, true},
      {"sender-only-dead", {{}, 5000, kCut - 1}, true},
      {"sender-only-live", {{}, 5000, kCut}, false},
  };
  for (const auto& row : rows) must(upsert_tc_token(conn, row.jid, row.entry, 1, 0));
  must(upsert_tc_token(conn, "other-account", {bytes({1}), 0, std::nullopt}, 2, 0));
  EXPECT_EQ(must(delete_expired_tc_token_rows(conn, kCut, kCut, 1)), 2u);
  for (const auto& row : rows) EXPECT_EQ(must(read_tc_token(conn, row.jid, 1)).has_value(), !row.deleted) << row.jid;
  EXPECT_TRUE(must(read_tc_token(conn, "other-account", 2)).has_value());
}

TEST(TcTokenStatements, CutoffsCoverTheLastBuckets) {
  constexpr std::int64_t kDay = 86400;
  constexpr std::int64_t kWeek = 7 * kDay;
  EXPECT_EQ(tc_token_cutoff(5 * kWeek + 1, kWeek, 4), 2 * kWeek);
  EXPECT_EQ(tc_token_cutoff(5 * kWeek + 1, 0, 0), 5 * kWeek + 1);
  EXPECT_EQ(tc_token_cutoff(100, 999'999'999, 1), 0);
}

TEST(GroupMetadataStatements, ReplaceWholeAndStayInAccount) {
  auto conn = migrated_memory();
  must(upsert_group_metadata(conn, "g", bytes({1}), 1, 100));
  must(upsert_group_metadata(conn, "g", {}, 1, 200));
  must(upsert_group_metadata(conn, "g", bytes({7}), 2, 300));
  EXPECT_EQ(must(read_group_metadata(conn, "g", 1)), ferrule::ferrobase::store_backend::Bytes{});
  EXPECT_EQ(query_int(conn, "SELECT updated_at FROM group_metadata WHERE device_id = 1"), 200);
  EXPECT_EQ(must(delete_group_metadata_row(conn, "g", 1)), 1);
  EXPECT_EQ(must(read_group_metadata(conn, "g", 1)), std::nullopt);
  EXPECT_EQ(must(read_group_metadata(conn, "g", 2)), bytes({7}));
}


// Base-key stamps and cut-offs are whole 64-bit values: a stamp past 2038
// is neither wrapped to a negative time (and swept at once) nor compared by
// its low 32 bits.
TEST(BaseKeyStatements, StampsAndCutoffsBeyondThirtyTwoBitsCompareWhole) {
  for (const std::int64_t at : {kI32Min - 1, kI32Max, kI32Max + 1, std::int64_t{4'102'444'800},
                                (std::int64_t{1} << 32) + 10, std::numeric_limits<std::int64_t>::max() - 1}) {
    SCOPED_TRACE(at);
    auto conn = migrated_memory();
    must(upsert_base_key(conn, "a.0", "m", bytes({1}), 1, at));
    EXPECT_EQ(query_int(conn, "SELECT created_at FROM base_keys"), at);
    EXPECT_EQ(must(delete_expired_base_key_rows(conn, at, 1)), 0u);
    EXPECT_EQ(must(delete_expired_base_key_rows(conn, 10, 1)), at < 10 ? 1u : 0u);
    if (at < 10) continue;
    EXPECT_EQ(must(delete_expired_base_key_rows(conn, at + 1, 1)), 1u);
  }
}

TEST(DeviceListStatements, TimesAreStoredWholeAndOldThirtyTwoBitRowsReadAsBefore) {
  auto conn = migrated_memory();
  const std::int64_t wide = (std::int64_t{1} << 32) + 3;
  must(upsert_device_list(conn, {"u", {{1, 2, true}}, wide, "ph", -9}, 1, wide + 1));
  EXPECT_EQ(read_device_list(conn, "u", 1).value(), (DeviceList{"u", {{1, 2, true}}, wide, "ph", -9}));
  EXPECT_EQ(query_int(conn, "SELECT updated_at FROM device_registry WHERE user_id = 'u'"), wide + 1);
  // A row as an older version wrote it: a 32-bit timestamp with its sign.
  exec(conn, "INSERT INTO device_registry (user_id, devices_json, timestamp, device_id, updated_at) VALUES "
             "('old', '[]', -2147483648, 1, 2147483647)");
  EXPECT_EQ(read_device_list(conn, "old", 1).value()->timestamp, kI32Min);
  EXPECT_EQ(read_device_lists(conn, std::vector<std::string>{"old", "u"}, 1).value().size(), 2u);
}

TEST(DeviceListStatements, TheRowIsMadeOnceFromTheList) {
  const DeviceList list{"u@u.zaravuzu.net", {{0, std::nullopt, false}, {3, 7, true}}, kI32Max + 1, "h", 4};
  const DeviceRegistryRow row = device_registry_row(list);
  EXPECT_EQ(row.user_id, "u@u.zaravuzu.net");
  EXPECT_EQ(row.devices_json,
            R"([{"device_id":0,"key_index":null,"is_hosted":false},{"device_id":3,"key_index":7,"is_hosted":true}])");
  EXPECT_EQ(row.timestamp, kI32Max + 1);
  EXPECT_EQ(row.phash, "h");
  EXPECT_EQ(row.raw_id, 4);
}

// What the stored devices_json reader accepts, and the text of each refusal
// (a Serialization error: the row is damaged, not the database).
TEST(DeviceListStatements, TheJsonReaderAcceptsBothEntryFormsAndNamesEachFault) {
  const struct {
    const char* json;
    std::optional<std::vector<DeviceEntry>> entries;  ///< none: refused
    const char* error;                                ///< a part of the refusal's text
  } cases[] = {
      {"[]", std::vector<DeviceEntry>{}, ""},
      {" \t\r\n[ ] \n", std::vector<DeviceEntry>{}, ""},
      {R"([{"device_id":3}])", std::vector<DeviceEntry>{{3, std::nullopt, false}}, ""},
      {R"([{"is_hosted":true,"key_index":null,"device_id":65535}])", std::vector<DeviceEntry>{{65535, std::nullopt, true}}, ""},
      {R"([{"device_id":1,"key_index":4294967295,"x":{"device_id":[1,{"y":null}]},"z":"s"}])",
       std::vector<DeviceEntry>{{1, 4294967295u, false}}, ""},
      {R"([[5,null],[6,9,true],{"device_id":7}])",
       std::vector<DeviceEntry>{{5, std::nullopt, false}, {6, 9, true}, {7, std::nullopt, false}}, ""},
      {R"([[1]])", std::nullopt, "invalid length 1, expected struct DeviceInfoDe with 3 elements"},
      {R"([[]])", std::nullopt, "invalid length 0, expected struct DeviceInfoDe with 3 elements"},
      {R"([[1,2,true,4]])", std::nullopt, "invalid length 4, expected struct DeviceInfoDe with 3 elements"},
      {R"([{"key_index":1}])", std::nullopt, "missing field `device_id`"},
      {R"([{"device_id":1,"device_id":2}])", std::nullopt, "duplicate field `device_id`"},
      {R"([{"device_id":1,"is_hosted":true,"is_hosted":true}])", std::nullopt, "duplicate field `is_hosted`"},
      {R"([{"device_id":65536}])", std::nullopt, "invalid device_id"},
      {R"([{"device_id":-1}])", std::nullopt, "invalid device_id"},
      {R"([{"device_id":1.5}])", std::nullopt, "invalid device_id"},
      {R"([{"device_id":"1"}])", std::nullopt, "invalid device_id"},
      {R"([{"device_id":null}])", std::nullopt, "invalid device_id"},
      {R"([{"device_id":99999999999999999999999}])", std::nullopt, "invalid device_id"},
      {R"([{"device_id":1,"key_index":4294967296}])", std::nullopt, "invalid key_index"},
      {R"([{"device_id":1,"key_index":-1}])", std::nullopt, "invalid key_index"},
      {R"([{"device_id":1,"is_hosted":null}])", std::nullopt, "invalid is_hosted"},
      {R"([{"device_id":1,"is_hosted":1}])", std::nullopt, "invalid is_hosted"},
      {R"([[1,2,null]])", std::nullopt, "invalid is_hosted"},
      {R"([{"device_id":{"a":1}}])", std::nullopt, "invalid type"},
      {R"([[[1,2]]])", std::nullopt, "invalid length 1, expected struct DeviceInfoDe"},
      {R"([[[1,2],null]])", std::nullopt, "invalid device_id: invalid type: sequence"},
      {R"([1])", std::nullopt, "expected a device entry"},
      {R"([null])", std::nullopt, "expected a device entry"},
      {R"(["x"])", std::nullopt, "expected a device entry"},
      {R"({"device_id":1})", std::nullopt, "expected an array of device entries"},
      {"null", std::nullopt, "expected an array of device entries"},
      {"7", std::nullopt, "expected an array of device entries"},
      {"", std::nullopt, "parse error"},
      {"[", std::nullopt, "parse error"},
      {"[] x", std::nullopt, "parse error"},
      {"[][]", std::nullopt, "parse error"},
      {R"([{"device_id":1},])", std::nullopt, "parse error"},
      {"[{\"device_id\":1,\"x\":\"\xff\"}]", std::nullopt, "parse error"},
      // The written form itself, at and past its limits.
      {R"([{"device_id":65535,"key_index":4294967295,"is_hosted":true},{"device_id":0,"key_index":0,"is_hosted":false}])",
       std::vector<DeviceEntry>{{65535, 4294967295u, true}, {0, 0, false}}, ""},
      {R"([{"device_id":1,"key_index":null,"is_hosted":false}] )", std::vector<DeviceEntry>{{1, std::nullopt, false}}, ""},
      {R"([{"device_id":65536,"key_index":null,"is_hosted":false}])", std::nullopt, "invalid device_id"},
      {R"([{"device_id":1,"key_index":4294967296,"is_hosted":false}])", std::nullopt, "invalid key_index"},
      {R"([{"device_id":1,"key_index":42949672950,"is_hosted":false}])", std::nullopt, "invalid key_index"},
      {R"([{"device_id":01,"key_index":null,"is_hosted":false}])", std::nullopt, "parse error"},
      {R"([{"device_id":1,"key_index":null,"is_hosted":false},])", std::nullopt, "parse error"},
      {R"([{"device_id":1,"key_index":null,"is_hosted":false}]])", std::nullopt, "parse error"},
      {R"([{"device_id":1,"key_index":null,"is_hosted":false,"device_id":2}])", std::nullopt, "duplicate field `device_id`"},
      {R"([{"device_id":1,"key_index":null,"is_hosted":fals}])", std::nullopt, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto parsed = parse_device_entries(c.json);
    if (c.entries) {
      ASSERT_TRUE(parsed) << source_text_of(parsed.error());
      EXPECT_EQ(*parsed, *c.entries);
      continue;
    }
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind(), StoreError::Kind::Serialization);
    EXPECT_THAT(source_text_of(parsed.error()), ::testing::HasSubstr(c.error));
  }
}

// The reader never recurses per nesting level and grows only by what it
// has read: deep nesting and long lists end in a value or a refusal.
TEST(DeviceListStatements, TheJsonReaderSurvivesDeepNestingAndLongLists) {
  constexpr std::size_t kDepth = 200'000;
  const std::string skipped = R"([{"device_id":1,"x":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}]";
  EXPECT_EQ(parse_device_entries(skipped).value(), (std::vector<DeviceEntry>{{1, std::nullopt, false}}));
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_FALSE(parse_device_entries(deep));
  const std::string open = std::string(kDepth, '[');
  EXPECT_FALSE(parse_device_entries(open));

  std::string many = "[";
  for (int i = 0; i < 65536; ++i) many += (i == 0 ? "" : ",") + std::string("[") + std::to_string(i) + ",null]";
  many += "]";
  const auto entries = parse_device_entries(many);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 65536u);
  EXPECT_EQ(entries->back(), (DeviceEntry{65535, std::nullopt, false}));
}

TEST(DeviceListStatements, WrittenJsonReadsBackToTheSameEntries) {
  std::vector<DeviceEntry> entries;
  for (std::uint32_t i = 0; i < 300; ++i) {
    entries.push_back({static_cast<std::uint16_t>(i * 218), i % 3 == 0 ? std::nullopt : std::optional(i * 14'316'557u),
                       i % 2 == 0});
  }
  const std::string json = serialize_device_entries(entries);
  EXPECT_EQ(json.find(' '), std::string::npos);
  EXPECT_EQ(parse_device_entries(json).value(), entries);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
