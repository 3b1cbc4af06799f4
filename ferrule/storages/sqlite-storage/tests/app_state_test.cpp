#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_codecs.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/app_state_statements.h"

#include <gtest/gtest.h>

#include "ferrule/storages/sqlite-storage/tests/store_test_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using namespace ferrule::storages::sqlite_storage::testing;
using ferrule::ferrobase::store_backend::AppStateMutationMac;
using ferrule::ferrobase::store_backend::AppStateSyncKey;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::HashState;
using ferrule::ferrobase::store_backend::Key32;

std::string cause_of(const ferrule::ferrobase::store_backend::StoreError& error) {
  return error.source() != nullptr ? error.source()->to_string() : std::string();
}

HashState sample_state() {
  HashState state;
  state.version = 300;
  state.hash.fill(0xab);
  state.entries["index"] = bytes({1, 2});
  state.entries[""] = {};
  state.flag5 = true;
  return state;
}

TEST(AppStateCodecs, SyncKeyRoundTripAndLengthCheck) {
  const AppStateSyncKey key{Bytes(32, 7), bytes({1, 2, 3}), -5};
  const Bytes encoded = encode_app_state_sync_key(key);
  EXPECT_EQ(encoded[0], 0x0a);
  EXPECT_EQ(decode_app_state_sync_key(encoded).value(), key);

  const auto short_key = decode_app_state_sync_key(encode_app_state_sync_key({Bytes(31, 7), {}, 0}));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Serialization);
  EXPECT_EQ(cause_of(short_key.error()), "app_state_sync_key.key_data: expected 32 bytes, got 31");
  EXPECT_EQ(cause_of(decode_app_state_sync_key({}).error()), "app_state_sync_key.key_data: expected 32 bytes, got 0");

  // Unknown fields are skipped; a known field with the wrong wire type fails.
  Bytes with_unknown = encoded;
  with_unknown.insert(with_unknown.end(), {0x20, 0x05, 0x2a, 0x01, 0xff});
  EXPECT_TRUE(decode_app_state_sync_key(with_unknown));
  EXPECT_FALSE(decode_app_state_sync_key(bytes({0x08, 0x01})));
  EXPECT_FALSE(decode_app_state_sync_key(bytes({0x0a, 0x05, 0x01})));  // truncated
}

TEST(AppStateCodecs, HashStateRoundTrip) {
  const HashState state = sample_state();
  const Bytes encoded = encode_hash_state(state);
  EXPECT_EQ((Bytes{encoded.begin(), encoded.begin() + 6}), bytes({0x08, 0xac, 0x02, 0x12, 0x80, 0x01}));
  EXPECT_EQ(decode_hash_state(encoded).value(), state);

  HashState zero;
  const Bytes zero_encoded = encode_hash_state(zero);
  EXPECT_EQ(zero_encoded[0], 0x12);  // no version field
  EXPECT_EQ(decode_hash_state(zero_encoded).value().version, 0u);

  Bytes short_hash = bytes({0x12, 0x02, 0x00, 0x00});
  EXPECT_EQ(cause_of(decode_hash_state(short_hash).error()), "hash_state.hash: expected 128 bytes, got 2");
  Bytes bad_key = encoded;
  bad_key.insert(bad_key.end(), {0x1a, 0x04, 0x0a, 0x02, 0xc3, 0x28});  // key not UTF-8
  EXPECT_FALSE(decode_hash_state(bad_key));
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(AppStateCodecs, SyncKeysEncodeToTheirExactBytes) {
  const Bytes key(32, 0x11);
  const struct {
    const char* name;
    AppStateSyncKey record;
    Bytes encoded;
  } cases[] = {
      {"key only", {key, {}, 0}, concat({{0x0a, 0x20}, key})},
      {"timestamp 1", {key, {}, 1}, concat({{0x0a, 0x20}, key, {0x18, 0x01}})},
      {"fingerprint of 200 bytes", {key, Bytes(200, 0x22), 0}, concat({{0x0a, 0x20}, key, {0x12, 0xc8, 0x01}, Bytes(200, 0x22)})},
      {"negative timestamp takes ten bytes",
       {key, {}, -1},
       concat({{0x0a, 0x20}, key, {0x18, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}})},
      {"31-byte key is written as it is", {Bytes(31, 0x11), {}, 0}, concat({{0x0a, 0x1f}, Bytes(31, 0x11)})},
  };
  for (const auto& c : cases) {
    const Bytes encoded = encode_app_state_sync_key(c.record);
    EXPECT_EQ(encoded, c.encoded) << c.name;
    EXPECT_EQ(encoded.capacity(), encoded.size()) << c.name << ": one allocation of the exact size";
  }
}

TEST(AppStateCodecs, SyncKeyDecodingReadsAnyFieldOrderAndRefusesMalformedInput) {
  const Bytes key(32, 0x11);
  const Bytes other(32, 0x33);
  const AppStateSyncKey expected{key, {0x44}, 5};
  // Fields in the order 3, 2, 1; a second field 1 replacing the first; an
  // unknown varint field 9 between known fields.
  EXPECT_EQ(decode_app_state_sync_key(concat({{0x18, 0x05, 0x12, 0x01, 0x44, 0x0a, 0x20}, key})).value(), expected);
  EXPECT_EQ(decode_app_state_sync_key(concat({{0x0a, 0x20}, other, {0x0a, 0x20}, key, {0x12, 0x01, 0x44, 0x18, 0x05}})).value(),
            expected);
  EXPECT_EQ(decode_app_state_sync_key(concat({{0x0a, 0x20}, key, {0x48, 0x07, 0x12, 0x01, 0x44, 0x18, 0x05}})).value(),
            expected);

  const struct {
    const char* name;
    Bytes input;
  } refused[] = {
      {"field 1 as a varint", {0x08, 0x01}},
      {"field 3 length-delimited", concat({{0x0a, 0x20}, key, {0x1a, 0x00}})},
      {"field number 0", concat({{0x0a, 0x20}, key, {0x00, 0x01}})},
      {"wire type 6", concat({{0x0a, 0x20}, key, {0x4e}})},
      {"wire type 7", concat({{0x0a, 0x20}, key, {0x4f}})},
      {"length past the end", {0x0a, 0x21, 0x11}},
      {"varint past the end", concat({{0x0a, 0x20}, key, {0x18, 0x80}})},
      {"varint of eleven bytes",
       concat({{0x0a, 0x20}, key, {0x18, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}})},
  };
  for (const auto& c : refused) {
    const auto decoded = decode_app_state_sync_key(c.input);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Serialization) << c.name;
  }
}

TEST(AppStateCodecs, HashStatesEncodeToTheirExactBytes) {
  const Bytes zero_hash_field = concat({{0x12, 0x80, 0x01}, Bytes(128, 0)});
  const auto state = [](std::uint64_t version, std::map<std::string, Bytes> entries, bool flag4, bool flag5) {
    HashState out;
    out.version = version;
    out.entries = std::move(entries);
    out.flag4 = flag4;
    out.flag5 = flag5;
    return out;
  };
  const struct {
    const char* name;
    HashState record;
    Bytes encoded;
  } cases[] = {
      {"all zero", state(0, {}, false, false), zero_hash_field},
      {"version 1", state(1, {}, false, false), concat({{0x08, 0x01}, zero_hash_field})},
      {"version 300", state(300, {}, false, false), concat({{0x08, 0xac, 0x02}, zero_hash_field})},
      {"one entry", state(0, {{"a", {0x01, 0x02}}}, false, false),
       concat({zero_hash_field, {0x1a, 0x07, 0x0a, 0x01, 0x61, 0x12, 0x02, 0x01, 0x02}})},
      {"empty entry", state(0, {{"", {}}}, false, false), concat({zero_hash_field, {0x1a, 0x04, 0x0a, 0x00, 0x12, 0x00}})},
      {"both flags", state(0, {}, true, true), concat({zero_hash_field, {0x20, 0x01, 0x28, 0x01}})},
  };
  for (const auto& c : cases) {
    const Bytes encoded = encode_hash_state(c.record);
    EXPECT_EQ(encoded, c.encoded) << c.name;
    EXPECT_EQ(encoded.capacity(), encoded.size()) << c.name << ": one allocation of the exact size";
    EXPECT_EQ(decode_hash_state(encoded).value(), c.record) << c.name;
  }
  EXPECT_EQ(encode_hash_state(state(0, {}, false, false)).size(), 131u);
}

TEST(AppStateCodecs, HashStateDecodingKeepsTheLastValueAndRefusesMalformedInput) {
  const Bytes hash_field = concat({{0x12, 0x80, 0x01}, Bytes(128, 0x01)});
  // A flag written as 2 reads as set; a repeated key keeps its second value.
  const auto decoded = decode_hash_state(
      concat({hash_field, {0x20, 0x02, 0x1a, 0x05, 0x0a, 0x01, 0x6b, 0x12, 0x00, 0x1a, 0x06, 0x0a, 0x01, 0x6b, 0x12, 0x01, 0x09}}));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->flag4);
  EXPECT_FALSE(decoded->flag5);
  EXPECT_EQ(decoded->entries, (std::map<std::string, Bytes>{{"k", {0x09}}}));

  EXPECT_EQ(cause_of(decode_hash_state({}).error()), "hash_state.hash: expected 128 bytes, got 0");
  EXPECT_EQ(cause_of(decode_hash_state(concat({{0x12, 0x7f}, Bytes(127, 0)})).error()),
            "hash_state.hash: expected 128 bytes, got 127");
  const struct {
    const char* name;
    Bytes input;
  } refused[] = {
      {"key not UTF-8", concat({hash_field, {0x1a, 0x04, 0x0a, 0x02, 0xc3, 0x28}})},
      {"entry past the end", concat({hash_field, {0x1a, 0x09, 0x0a, 0x01, 0x6b}})},
      {"version length-delimited", concat({hash_field, {0x0a, 0x00}})},
      {"field number 0", concat({hash_field, {0x00, 0x00}})},
      {"field number 0 inside an entry", concat({hash_field, {0x1a, 0x02, 0x00, 0x00}})},
      {"wire type 7", concat({hash_field, {0x37}})},
  };
  for (const auto& c : refused) {
    const auto result = decode_hash_state(c.input);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ferrule::ferrobase::store_backend::StoreError::Kind::Serialization) << c.name;
  }
}

TEST(AppStateStatements, KeysAndLatestDecodableId) {
  auto conn = migrated_memory();
  EXPECT_EQ(must(read_latest_app_state_sync_key_id(conn, 1)), std::nullopt);
  const Bytes good = encode_app_state_sync_key({Bytes(32, 1), bytes({9}), 77});
  const Bytes bad = encode_app_state_sync_key({Bytes(31, 1), {}, 0});
  must(upsert_app_state_key(conn, bytes({0, 1}), good, 1));
  must(upsert_app_state_key(conn, bytes({1, 0}), good, 1));
  must(upsert_app_state_key(conn, bytes({1, 0, 0}), bad, 1));
  must(upsert_app_state_key(conn, bytes({9}), good, 2));
  EXPECT_EQ(must(read_latest_app_state_sync_key_id(conn, 1)), bytes({1, 0}));
  EXPECT_EQ(must(read_app_state_sync_key(conn, bytes({1, 0, 0}), 1)), std::nullopt);  // logged, absent
  EXPECT_EQ(must(read_app_state_sync_key(conn, bytes({0, 1}), 1))->timestamp, 77);
  EXPECT_EQ(must(read_app_state_sync_key(conn, bytes({9}), 1)), std::nullopt);
  must(upsert_app_state_key(conn, bytes({1, 0, 0}), good, 1));
  EXPECT_EQ(must(read_latest_app_state_sync_key_id(conn, 1)), bytes({1, 0, 0}));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM app_state_keys WHERE device_id = 1"), 3);
}

TEST(AppStateStatements, PatchCommitRemovesBeforeAddingAndRollsBackWhole) {
  auto conn = migrated_memory();
  HashState state = sample_state();
  std::vector<Bytes> removed;
  for (int i = 0; i < 1001; ++i) removed.push_back(Bytes(32, static_cast<std::uint8_t>(i % 250)));
  std::vector<AppStateMutationMac> added;
  for (int i = 0; i < 201; ++i) {
    Bytes index(32, 0);
    index[0] = static_cast<std::uint8_t>(i);
    index[1] = static_cast<std::uint8_t>(i >> 8);
    added.push_back({index, bytes({i & 0xff})});
  }
  added.push_back({added[0].index_mac, bytes({0xee})});  // a later pair wins
  removed.push_back(added[5].index_mac);                  // removed, then added
  std::size_t statements = 0;
  conn.set_instrumentation([&](const shared::StatementEvent& e) {
    if (e.kind == shared::StatementEvent::Kind::StartQuery) ++statements;
  });
  const Bytes encoded = encode_hash_state(state);
  ASSERT_TRUE(shared::with_transaction(conn, shared::TransactionMode::Deferred, [&] {
    return commit_app_state_patch_rows(conn, "regular", encoded, state.version, removed, added, 1);
  }));
  EXPECT_EQ(statements, 1u + 3u + 3u);
  conn.set_instrumentation({});
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM app_state_mutation_macs"), 201);
  EXPECT_EQ(must(read_mutation_mac(conn, "regular", added[0].index_mac, 1)), bytes({0xee}));
  EXPECT_EQ(must(read_mutation_mac(conn, "regular", added[5].index_mac, 1)), bytes({5}));
  EXPECT_EQ(query_int(conn, "SELECT DISTINCT version FROM app_state_mutation_macs"), 300);
  EXPECT_EQ(must(read_app_state_version(conn, "regular", 1)), state);

  // A failing later statement undoes the version row and every chunk.
  HashState next = state;
  next.version = 301;
  std::vector<AppStateMutationMac> more = added;
  more[150].index_mac.clear();
  exec(conn, "CREATE TRIGGER no_empty BEFORE INSERT ON app_state_mutation_macs WHEN length(NEW.index_mac) = 0 "
             "BEGIN SELECT RAISE(ABORT, 'empty index mac'); END");
  auto failed = shared::with_transaction(conn, shared::TransactionMode::Deferred, [&] {
    return commit_app_state_patch_rows(conn, "regular", encode_hash_state(next), next.version, removed, more, 1);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(must(read_app_state_version(conn, "regular", 1))->version, 300u);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM app_state_mutation_macs"), 201);
}

TEST(AppStateStatements, BatchMacReadsAndVersions) {
  auto conn = migrated_memory();
  std::vector<AppStateMutationMac> macs;
  std::vector<Key32> wanted;
  for (int i = 0; i < 1234; ++i) {
    Key32 key{};
    key[0] = static_cast<std::uint8_t>(i);
    key[1] = static_cast<std::uint8_t>(i >> 8);
    wanted.push_back(key);
    if (i % 2 == 0) macs.push_back({Bytes(key.begin(), key.end()), bytes({1})});
  }
  macs.push_back({bytes({1, 2}), bytes({3})});  // a stored MAC of another length
  must(insert_mutation_mac_rows(conn, "c", 7, macs, 1));
  EXPECT_EQ(must(read_mutation_macs(conn, "c", wanted, 1)).size(), 617u);
  EXPECT_TRUE(must(read_mutation_macs(conn, "c", wanted, 2)).empty());
  EXPECT_TRUE(must(read_mutation_macs(conn, "c", std::vector<Key32>{}, 1)).empty());

  must(upsert_app_state_version(conn, "c", bytes({0x12, 0x01, 0x00}), 1));
  EXPECT_EQ(must(read_app_state_version(conn, "c", 1)), std::nullopt);  // hash of 1 byte: logged, absent
  must(delete_app_state_version_row(conn, "c", 1));
  EXPECT_EQ(must(read_app_state_version_data(conn, "c", 1)), std::nullopt);
  EXPECT_GT(query_int(conn, "SELECT count(*) FROM app_state_mutation_macs"), 0);
  must(clear_mutation_mac_rows(conn, "c", 1));
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM app_state_mutation_macs"), 0);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
