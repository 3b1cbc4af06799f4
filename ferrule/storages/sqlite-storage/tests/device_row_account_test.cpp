// The account identity of the loaded device row: NULL, empty and damaged
// values of the `account` column.
#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_codecs.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {
namespace {

using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;

TEST(DeviceRowAccountTest, NullIsAbsentAndEmptyIsAnIdentityWithoutFields) {
  const auto null = device_row::decode_account(std::nullopt);
  ASSERT_TRUE(null);
  EXPECT_FALSE(*null);
  EXPECT_EQ(device_row::share_account(*null), nullptr);

  const auto empty = device_row::decode_account(Bytes{});
  ASSERT_TRUE(empty);
  ASSERT_TRUE(*empty) << "an empty value is not NULL";
  EXPECT_FALSE((*empty)->has_details() || (*empty)->has_account_signature_key() ||
               (*empty)->has_account_signature() || (*empty)->has_device_signature());

  const auto shared = device_row::share_account(**empty);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(DeviceRowAccountTest, AnEncodedIdentityDecodesAndDamagedBytesFailTheLoad) {
  // details "d", device_signature of two bytes.
  const auto decoded = device_row::decode_account(Bytes{0x0a, 0x01, 'd', 0x22, 0x02, 0x01, 0x02});
  ASSERT_TRUE(decoded && *decoded);
  EXPECT_EQ((*decoded)->details(), "d");
  EXPECT_EQ((*decoded)->device_signature(), std::string("\x01\x02", 2));
  EXPECT_FALSE((*decoded)->has_account_signature());

  const auto damaged = device_row::decode_account(Bytes{0x0a, 0x05});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind(), StoreError::Kind::Serialization);
  const auto through_load = decode_account_identity(Bytes{0x0a, 0x05});
  ASSERT_FALSE(through_load);
  EXPECT_EQ(through_load.error().kind(), StoreError::Kind::Serialization);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::sqlite_store
