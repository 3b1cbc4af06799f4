// The own identity reads and the check of stored identity keys.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/store/identity_reads.h"
#include "ferrule/ferrobase/support/manual_clock.h"

namespace ferrule::ferrobase::store {
namespace {

namespace core = ferrule::ferrobase::libsignal::core;
using ferrule::ferrobase::store::device::Device;

TEST(OwnIdentity, ReadsTheRecordsKeyPairAndRegistrationId) {
  core::OsRandom random;
  ferrule::ferrobase::support::ManualClock clock;
  const auto device = Device::create(random, clock);
  const auto pair = own_identity_key_pair(device);
  EXPECT_EQ(pair.public_key, device.identity_key.public_key);
  EXPECT_EQ(pair.private_key, device.identity_key.private_key);
  EXPECT_NE(pair.public_key, device.noise_key.public_key);
  EXPECT_EQ(own_registration_id(device), device.registration_id);
}

struct BlobCase {
  std::string name;
  std::optional<std::shared_ptr<const core::Bytes>> blob;
  std::optional<std::size_t> bad_length;  // an error for this length
  bool has_key = false;
};

std::shared_ptr<const core::Bytes> bytes(std::size_t n) {
  core::Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i + 1);
  return std::make_shared<const core::Bytes>(std::move(out));
}

TEST(DecodeStoredIdentity, AcceptsOnlyNothingOrExactly32Bytes) {
  const std::vector<BlobCase> cases = {
      {"no blob", std::nullopt, std::nullopt, false},
      {"null blob", std::shared_ptr<const core::Bytes>(), std::nullopt, false},
      {"empty blob", bytes(0), std::nullopt, false},
      {"32 bytes", bytes(32), std::nullopt, true},
      {"33 bytes", bytes(33), 33, false},
      {"31 bytes", bytes(31), 31, false},
      {"one byte", bytes(1), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_stored_identity(c.blob);
    if (c.bad_length) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().kind(), core::SignalErrorKind::BackendError);
      EXPECT_EQ(decoded.error().operation(), "stored record");
      const auto* cause = ferrule::ferrobase::support::find_in_chain<core::SignalError>(decoded.error().cause());
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->kind(), core::SignalErrorKind::BadKeyLength);
      EXPECT_EQ(cause->first_number(), *c.bad_length);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_EQ(decoded->has_value(), c.has_key);
    if (c.has_key) {
      EXPECT_EQ(core::Bytes((*decoded)->begin(), (*decoded)->end()), **c.blob);
    }
  }
}

TEST(DecodeStoredIdentity, ReleasesTheBlobInEveryCase) {
  for (const std::size_t length : {std::size_t{32}, std::size_t{33}}) {
    auto blob = bytes(length);
    const std::weak_ptr<const core::Bytes> watch = blob;
    (void)decode_stored_identity(std::move(blob));
    EXPECT_TRUE(watch.expired()) << length;
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::store
