// The checked columns of the device row and the device-list JSON form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_codecs.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::StoreError;
using namespace sqlite_store;
using ::testing::HasSubstr;

TEST(DeviceRowCodecsTest, KeyMaterialMustHaveItsFixedLength) {
  EXPECT_TRUE(check_adv_secret_key(Bytes(32, 1)));
  EXPECT_TRUE(check_signed_pre_key_signature(Bytes(64, 1)));
  for (const std::size_t length : {0u, 31u, 33u}) {
    const auto key = check_adv_secret_key(Bytes(length, 1));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), StoreError::Kind::Validation);
    EXPECT_EQ(key.error().to_string(), "data validation failed: Invalid adv_secret_key length");
  }
  const auto signature = check_signed_pre_key_signature(Bytes(63, 1));
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().to_string(), "data validation failed: Invalid signed_pre_key_signature length");
}

TEST(DeviceRowCodecsTest, ServerCertChainRoundTripsAndABadBlobIsDroppedWithAWarning) {
  const ServerCertChain chain{.leaf = {Bytes(32, 7), 1, 2}, .intermediate = {Bytes(32, 8), 3, 0}, .flag = true};
  const auto decoded = load_server_cert_chain(encode_server_cert_chain(chain), 1);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->leaf.key, Bytes(32, 7));
  EXPECT_EQ(decoded->leaf.field3, 2u);
  EXPECT_EQ(decoded->intermediate.field2, 3u);
  EXPECT_TRUE(decoded->flag);
  EXPECT_EQ(load_server_cert_chain(std::nullopt, 1), std::nullopt);

  // Only an intermediate: the leaf is missing.
  const auto no_leaf = decode_server_cert_chain(Bytes{0x12, 0x00});
  ASSERT_FALSE(no_leaf);
  EXPECT_EQ(source_text(no_leaf.error()), "server_cert_chain.leaf missing");
  EXPECT_EQ(source_text(decode_server_cert_chain(Bytes{0x0a, 0x00}).error()), "server_cert_chain.intermediate missing");
  EXPECT_FALSE(decode_server_cert_chain(Bytes{0x0a, 0x05, 0x01}));  // truncated

  StoreLogCapture log;
  EXPECT_EQ(load_server_cert_chain(Bytes{}, 9), std::nullopt);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("device 9 server_cert_chain blob (0 bytes) failed to decode: "
                                  "serialization/deserialization error; dropping cache, next connect will use XX"));
}

TEST(DeviceRowCodecsTest, ServerClientExpirationReadsBothFormsAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool parses;
  };
  for (const auto& c : {Case{R"({"expires_at":1700000000,"version":[2,3000,1]})", true},
                        Case{R"({"version":[2,3000,1],"other":{"x":[1]},"expires_at":-5})", true},
                        Case{R"([1700000000,[2,3000,1]] )", true},
                        Case{"", false},
                        Case{R"({"version":[2,3000,1]})", false},
                        Case{R"({"expires_at":1,"version":[2,3000]})", false},
                        Case{R"({"expires_at":1,"version":[2,3000,1,4]})", false},
                        Case{R"({"expires_at":1,"version":[2,-3000,1]})", false},
                        Case{R"({"expires_at":1,"version":[2,4294967296,1]})", false},
                        Case{R"({"expires_at":9223372036854775808,"version":[2,3000,1]})", false},
                        Case{R"({"expires_at":1,"expires_at":2,"version":[2,3000,1]})", false},
                        Case{R"({"expires_at":1,"version":[2,3000,1]} x)", false}}) {
    EXPECT_EQ(parse_server_client_expiration(std::string(c.text)).has_value(), c.parses) << c.text;
  }
  const auto parsed = parse_server_client_expiration(std::string(R"({"expires_at":1700000000,"version":[2,3000,1]})"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->expires_at, 1700000000);
  EXPECT_EQ(parsed->version, (std::array<std::uint32_t, 3>{2, 3000, 1}));
  EXPECT_EQ(parse_server_client_expiration(std::nullopt), std::nullopt);
}

TEST(DeviceRowCodecsTest, DeviceEntriesAreWrittenAsCompactJson) {
  EXPECT_EQ(serialize_device_entries({}), "[]");
  const std::vector<DeviceEntry> entries{{0, 3, false}, {12, std::nullopt, true}, {65535, 4294967295u, false}};
  EXPECT_EQ(serialize_device_entries(entries),
            R"([{"device_id":0,"key_index":3,"is_hosted":false},{"device_id":12,"key_index":null,"is_hosted":true},)"
            R"({"device_id":65535,"key_index":4294967295,"is_hosted":false}])");
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
