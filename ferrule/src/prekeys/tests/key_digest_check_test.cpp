// key_digest_check_test.cpp - the server key digest check against the
// service's key server: a match, mismatches, and the re-upload of a
// missing record without holding the lock across its pauses.
#include <gtest/gtest.h>

#include "ferrule/src/prekeys/key_digest_check.h"
#include "ferrule/src/prekeys/tests/prekeys_fixture.h"
#include "ferrule/src/client/tests/debug_log_capture.h"

namespace ferrule::prekeys::test {
namespace {

class KeyDigestCheckTest : public PrekeysFixture {
 protected:
  void SetUp() override {
    PrekeysFixture::SetUp();
    ASSERT_TRUE(wait(upload_prekey_batch(client_, 8, true)));
    ASSERT_EQ(keys_->uploads(), 1u);
  }
  VoidResult check() { return wait(validate_key_digest(client_, settings(8))); }
  /// Whether a captured line contains `text`.
  [[nodiscard]] bool logged(std::string_view text) const {
    return std::ranges::any_of(log_.lines(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  ferrule::client::test::DebugLogCapture log_{"ferrule::prekeys"};
};

TEST_F(KeyDigestCheckTest, AMatchingDigestChangesNothing) {
  ASSERT_TRUE(check());
  EXPECT_TRUE(logged("digestKey: key bundle validation successful"));
  EXPECT_EQ(keys_->uploads(), 1u);
}

TEST_F(KeyDigestCheckTest, AHashMismatchIsOnlyLogged) {
  keys_->set_corrupt_digest(true);
  ASSERT_TRUE(check());
  EXPECT_TRUE(logged("digestKey: hash mismatch (server="));
  EXPECT_EQ(keys_->uploads(), 1u);
}

TEST_F(KeyDigestCheckTest, AMissingLocalKeyIsOnlyLogged) {
  ASSERT_TRUE(wait(store_->remove_prekey(3)));
  ASSERT_TRUE(check());
  EXPECT_TRUE(logged("digestKey: missing 1 local prekeys, skipping"));
  EXPECT_EQ(keys_->uploads(), 1u);
}

TEST_F(KeyDigestCheckTest, ANewSignedPreKeyShowsAsAMismatch) {
  // The server still hashes the old signed pre-key.
  auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom(std::array<std::uint8_t, 32>{3});
  wait(persistence_->modify_device(device::SetSignedPreKey{.key = signal_store::KeyPair::generate(random),
                                                           .id = 2,
                                                           .signature = {},
                                                           .rotated_at_ms = 1}));
  ASSERT_TRUE(check());
  EXPECT_TRUE(logged("digestKey: hash mismatch"));
}

TEST_F(KeyDigestCheckTest, AMissingRecordIsUploadedAgain) {
  keys_->forget();
  ASSERT_TRUE(check());
  EXPECT_TRUE(logged("digestKey: no record found for current user, re-uploading"));
  EXPECT_EQ(keys_->uploads(), 2u);
  EXPECT_TRUE(keys_->has_record());
  ASSERT_TRUE(check());
  EXPECT_TRUE(logged("digestKey: key bundle validation successful"));
}

TEST_F(KeyDigestCheckTest, TheReuploadPausesWithoutHoldingTheLock) {
  keys_->forget();
  keys_->refuse_uploads({503});
  auto outcome = start(validate_key_digest(client_, settings(8)));
  drive_until([&] { return keys_->uploads() == 2 && clock_.pending_waits() > 0; });
  EXPECT_TRUE(lock_->try_lock().has_value()) << "a retry receipt's key selection can run during the pause";
  advance(std::chrono::seconds(1));
  drive_until([&] { return outcome->has_value(); });
  EXPECT_TRUE(**outcome);
  EXPECT_EQ(keys_->uploads(), 3u);
}

}  // namespace
}  // namespace ferrule::prekeys::test
