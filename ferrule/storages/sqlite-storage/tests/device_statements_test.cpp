#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"

#include <gtest/gtest.h>

#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::DeviceList;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;

std::array<std::uint8_t, 32> statement_key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return key;
}

DeviceRow full_row() {
  DeviceRow row;
  row.lid = "100@lid";
  row.pn = "200@u.zaravuzu.net";
  row.registration_id = 12345;
  row.noise_key = Bytes(64, 1);
  row.identity_key = Bytes(64, 2);
  row.signed_pre_key = Bytes(64, 3);
  row.signed_pre_key_id = 1;
  row.signed_pre_key_signature = Bytes(64, 4);
  row.adv_secret_key = Bytes(32, 5);
  row.account = bytes({6});
  row.push_name = "me";
  row.app_version_primary = 2;
  row.app_version_secondary = 3000;
  row.app_version_tertiary = 1045368834;
  row.app_version_last_fetched_ms = 99;
  row.edge_routing_info = bytes({7});
  row.props_hash = "hash";
  row.next_pre_key_id = 30;
  row.first_unupload_pre_key_id = 20;
  row.server_has_prekeys = true;
  row.nct_salt = bytes({8});
  row.server_cert_chain = encode_server_cert_chain({{statement_key_of(9), 1, 2}, {statement_key_of(10), 0, 0}, true});
  row.login_counter = 4;
  row.lid_migrated = true;
  row.last_signed_pre_key_rotation_ms = 1234;
  row.read_receipts_disabled = true;
  row.server_client_expiration = encode_server_client_expiration({-5, {2, 3000, 1023}});
  return row;
}

TEST(DeviceRowStatements, SaveLoadAndClearOptionals) {
  auto conn = migrated_memory();
  EXPECT_FALSE(must(device_row_exists(conn, 1)));
  EXPECT_EQ(must(load_device_row(conn, 1)), std::nullopt);
  DeviceRow row = full_row();
  must(upsert_device_row(conn, row));
  must(upsert_device_row(conn, row));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM device"), 1);
  EXPECT_EQ(must(load_device_row(conn, 1)), row);
  EXPECT_TRUE(must(device_row_exists(conn, 1)));

  DeviceRow cleared = row;
  cleared.account.reset();
  cleared.edge_routing_info.reset();
  cleared.props_hash.reset();
  cleared.nct_salt.reset();
  cleared.server_cert_chain.reset();
  cleared.server_client_expiration.reset();
  must(upsert_device_row(conn, cleared));
  EXPECT_EQ(must(load_device_row(conn, 1)), cleared);

  auto again = insert_device_row(conn, row);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().database_kind(), shared::QueryError::DatabaseErrorKind::UniqueViolation);
  DeviceRow second = row;
  second.id = 2;
  EXPECT_EQ(must(insert_device_row(conn, second)), 2);
}

TEST(DeviceRowStatements, EveryInsertListsAllColumnsAndBindsNullForAbsentValues) {
  auto conn = migrated_memory();
  std::vector<std::string> statements;
  conn.set_instrumentation([&](const shared::StatementEvent& e) {
    if (e.kind == shared::StatementEvent::Kind::StartQuery) statements.emplace_back(e.diagnostic);
  });
  DeviceRow row = full_row();
  row.account.reset();
  row.server_client_expiration.reset();
  must(insert_device_row(conn, row));
  must(upsert_device_row(conn, row));
  conn.set_instrumentation({});
  ASSERT_EQ(statements.size(), 2u);
  for (const auto& diagnostic : statements) {
    const auto binds_at = diagnostic.find(" -- binds: ");
    ASSERT_NE(binds_at, std::string::npos) << diagnostic;
    const std::string sql = diagnostic.substr(0, binds_at);
    const std::string binds = diagnostic.substr(binds_at);
    EXPECT_NE(sql.find("`account`"), std::string::npos) << sql;
    EXPECT_NE(sql.find("`server_client_expiration`) VALUES"), std::string::npos) << sql;
    EXPECT_EQ(std::ranges::count(sql, '?'), 28) << sql;
    std::size_t nulls = 0;
    for (auto at = binds.find("NULL"); at != std::string::npos; at = binds.find("NULL", at + 1)) ++nulls;
    EXPECT_EQ(nulls, 2u) << binds;
  }
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM device WHERE account IS NULL AND server_client_expiration IS NULL "
                            "AND props_hash = 'hash'"),
            1);
  // 64-bit and flag columns hold their values whole.
  EXPECT_EQ(query_int(conn, "SELECT app_version_tertiary FROM device"), 1045368834);
  EXPECT_EQ(query_int(conn, "SELECT server_has_prekeys + lid_migrated + read_receipts_disabled FROM device"), 3);
}

TEST(DeviceRowStatements, ColumnForms) {
  EXPECT_EQ(encode_server_client_expiration({-5, {2, 3000, 1023}}), R"({"expires_at":-5,"version":[2,3000,1023]})");
  EXPECT_EQ(encode_server_client_expiration({1700000000, {0, 0, 4294967295u}}),
            R"({"expires_at":1700000000,"version":[0,0,4294967295]})");
  // Field 1 the intermediate, field 2 the leaf; a zero number is left out.
  const Bytes chain = encode_server_cert_chain({{statement_key_of(1), 0, 0}, {statement_key_of(2), 300, 0}, false});
  Bytes expected = {0x0a, 0x22, 0x0a, 0x20};
  expected.insert(expected.end(), 32, 1);
  expected.insert(expected.end(), {0x12, 0x25, 0x0a, 0x20});
  expected.insert(expected.end(), 32, 2);
  expected.insert(expected.end(), {0x10, 0xac, 0x02});
  EXPECT_EQ(chain, expected);
  const Bytes flagged = encode_server_cert_chain({{statement_key_of(1), 0, 0}, {statement_key_of(2), 0, 0}, true});
  EXPECT_EQ(Bytes(flagged.end() - 2, flagged.end()), bytes({0x18, 0x01}));
  EXPECT_EQ(flagged.size(), 74u);
}

TEST(DeviceListStatements, JsonForms) {
  const std::vector<DeviceEntry> entries = {{0, std::nullopt, false}, {7, 4294967295u, true}};
  const std::string json = serialize_device_entries(entries);
  EXPECT_EQ(json, R"([{"device_id":0,"key_index":null,"is_hosted":false},{"device_id":7,"key_index":4294967295,"is_hosted":true}])");
  EXPECT_EQ(parse_device_entries(json).value(), entries);
  EXPECT_EQ(serialize_device_entries({}), "[]");

  const struct {
    const char* json;
    std::optional<std::vector<DeviceEntry>> expected;
  } cases[] = {
      {R"([{"device_id":3}])", std::vector<DeviceEntry>{{3, std::nullopt, false}}},
      {R"( [{"is_hosted":true,"x":{"a":[1,2]},"device_id":3}] )", std::vector<DeviceEntry>{{3, std::nullopt, true}}},
      {R"([[5,null],[6,9,true]])", std::vector<DeviceEntry>{{5, std::nullopt, false}, {6, 9, true}}},
      {R"([{"key_index":1}])", std::nullopt},
      {R"([{"device_id":1,"device_id":2}])", std::nullopt},
      {R"([{"device_id":65536}])", std::nullopt},
      {R"([{"device_id":-1}])", std::nullopt},
      {R"([[1]])", std::nullopt},
      {R"([[1,2,true,4]])", std::nullopt},
      {R"([] x)", std::nullopt},
      {R"({"device_id":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_device_entries(c.json);
    if (!c.expected) {
      EXPECT_FALSE(parsed) << c.json;
      if (!parsed) {
        EXPECT_EQ(parsed.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Serialization);
      }
      continue;
    }
    ASSERT_TRUE(parsed) << c.json << ": " << parsed.error().source()->to_string();
    EXPECT_EQ(*parsed, *c.expected) << c.json;
  }
}

TEST(DeviceListStatements, UpsertReadBatchAndDelete) {
  auto conn = migrated_memory();
  const DeviceList list{"u@u.zaravuzu.net", {{0, 1, false}}, -7, "ph", 42};
  must(upsert_device_list(conn, list, 1, 1000));
  EXPECT_EQ(read_device_list(conn, "u@u.zaravuzu.net", 1).value(), list);
  const DeviceList bare{"u@u.zaravuzu.net", {}, 8, std::nullopt, std::nullopt};
  must(upsert_device_list(conn, bare, 1, 1001));
  EXPECT_EQ(read_device_list(conn, "u@u.zaravuzu.net", 1).value(), bare);
  EXPECT_EQ(read_device_list(conn, "u@u.zaravuzu.net", 2).value(), std::nullopt);

  std::vector<std::string> users;
  for (int i = 0; i < 901; ++i) users.push_back("x" + std::to_string(i));
  must(upsert_device_list(conn, {"x900", {}, 1, std::nullopt, std::nullopt}, 1, 1));
  must(upsert_device_list(conn, {"x0", {}, 1, std::nullopt, std::nullopt}, 1, 1));
  EXPECT_EQ(read_device_lists(conn, users, 1).value().size(), 2u);
  EXPECT_TRUE(read_device_lists(conn, std::vector<std::string>{}, 1).value().empty());

  exec(conn, "UPDATE device_registry SET devices_json = '[{\"key_index\":1}]' WHERE user_id = 'x0'");
  EXPECT_FALSE(read_device_list(conn, "x0", 1));
  EXPECT_FALSE(read_device_lists(conn, users, 1));
  must(delete_device_list_row(conn, "x0", 1));
  EXPECT_EQ(read_device_lists(conn, users, 1).value().size(), 1u);
}

TEST(SenderKeyDeviceStatements, FlagsChunksAndDeletes) {
  auto conn = migrated_memory();
  std::vector<SenderKeyDeviceStatus> devices;
  for (int i = 0; i < 191; ++i) devices.push_back({"d" + std::to_string(i), true});
  std::size_t statements = 0;
  conn.set_instrumentation([&](const shared::StatementEvent& e) {
    if (e.kind == shared::StatementEvent::Kind::StartQuery) ++statements;
  });
  must(upsert_sender_key_devices(conn, "g1", devices, 1, 100));
  EXPECT_EQ(statements, 2u);
  conn.set_instrumentation({});
  must(upsert_sender_key_devices(conn, "g1", std::vector<SenderKeyDeviceStatus>{{"d0", false}}, 1, 200));
  must(upsert_sender_key_devices(conn, "g2", std::vector<SenderKeyDeviceStatus>{{"d0", true}}, 1, 200));
  must(upsert_sender_key_devices(conn, "g1", std::vector<SenderKeyDeviceStatus>{{"d0", true}}, 2, 200));
  EXPECT_EQ(query_int(conn, "SELECT has_key * 1000 + updated_at FROM sender_key_devices WHERE group_jid = 'g1' "
                            "AND device_jid = 'd0' AND device_id = 1"),
            200);
  exec(conn, "UPDATE sender_key_devices SET has_key = 2 WHERE device_jid = 'd1'");
  const auto g1 = must(read_sender_key_devices(conn, "g1", 1));
  EXPECT_EQ(g1.size(), 191u);
  EXPECT_TRUE(std::ranges::find(g1, SenderKeyDeviceStatus{"d1", true}) != g1.end());

  must(delete_sender_key_device_jids(conn, std::vector<std::string>{"d0"}, 1));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sender_key_devices WHERE device_jid = 'd0'"), 1);  // account 2
  must(delete_sender_key_group(conn, "g1", 1));
  EXPECT_TRUE(must(read_sender_key_devices(conn, "g1", 1)).empty());
  must(upsert_sender_key_devices(conn, "g3", std::vector<SenderKeyDeviceStatus>{{"d5", true}}, 1, 1));
  must(delete_all_sender_key_devices(conn, 1));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sender_key_devices"), 1);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
