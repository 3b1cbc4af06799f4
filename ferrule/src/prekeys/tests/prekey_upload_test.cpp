// prekey_upload_test.cpp - pre-key batches against the service's key
// server: window use, collapse, refusals, and the retry loop's pauses in
// virtual time.
#include <gtest/gtest.h>

#include "ferrule/src/prekeys/prekey_upload.h"
#include "ferrule/src/prekeys/tests/prekeys_fixture.h"

namespace ferrule::prekeys::test {
namespace {

class PrekeyUploadTest : public PrekeysFixture {
 protected:
  VoidResult upload(std::size_t wanted, bool allow_collapse = true) {
    return wait(upload_prekey_batch(client_, wanted, allow_collapse));
  }
  std::vector<std::uint32_t> held_ids() const {
    std::vector<std::uint32_t> out;
    for (const auto& key : keys_->pre_keys()) out.push_back(key.id);
    return out;
  }
  static std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> out;
    for (auto id = from; id < to; ++id) out.push_back(id);
    return out;
  }
};

TEST_F(PrekeyUploadTest, NewDeviceUploadsFreshKeysAndLeavesAnEmptyWindow) {
  ASSERT_FALSE(device_record()->server_has_prekeys);
  ASSERT_TRUE(upload(20));
  EXPECT_EQ(held_ids(), range(1, 21));
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 21u);
  EXPECT_EQ(device_record()->next_pre_key_id, 21u);
  EXPECT_TRUE(device_record()->server_has_prekeys);
  // What the server holds is what the store holds: the same public keys.
  const auto stored = stored_keys(1, 21);
  ASSERT_EQ(stored.size(), 20u);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto record = signal_store::PreKeyRecord::decode(stored[i].record);
    ASSERT_TRUE(record && record->public_key);
    EXPECT_TRUE(std::ranges::equal(*record->public_key, keys_->pre_keys()[i].public_key)) << stored[i].id;
  }
  EXPECT_EQ(keys_->signed_pre_key_id(), device_record()->signed_pre_key_id);
}

TEST_F(PrekeyUploadTest, WindowKeysAreOfferedAgainBeforeNewOnes) {
  set_window(100, 130);
  const auto kept = store_keys(100, 130);
  ASSERT_TRUE(upload(50));
  EXPECT_EQ(held_ids(), range(100, 150));
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(keys_->pre_keys()[i].public_key, kept[i]) << i;
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 150u);
  EXPECT_EQ(device_record()->next_pre_key_id, 150u);
}

TEST_F(PrekeyUploadTest, AWindowLargerThanTheBatchKeepsItsRest) {
  set_window(100, 130);
  static_cast<void>(store_keys(100, 130));
  ASSERT_TRUE(upload(20));
  EXPECT_EQ(held_ids(), range(100, 120));
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 120u);
  EXPECT_EQ(device_record()->next_pre_key_id, 130u);
}

TEST_F(PrekeyUploadTest, AWindowLostFromTheStoreCollapsesAndIsRegenerated) {
  set_window(100, 130);
  ASSERT_TRUE(upload(20));
  EXPECT_EQ(held_ids(), range(130, 150));
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 150u);
}

TEST_F(PrekeyUploadTest, WithoutCollapseRetryALostWindowFailsAndSendsNothing) {
  set_window(100, 130);
  const auto outcome = upload(20, /*allow_collapse=*/false);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "no prekey available to upload");
  EXPECT_EQ(keys_->uploads(), 0u);
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 130u);
  EXPECT_EQ(device_record()->next_pre_key_id, 130u);
}

TEST_F(PrekeyUploadTest, AnUndecodableStoredKeyIsSkipped) {
  set_window(100, 103);
  static_cast<void>(store_keys(100, 103));
  ASSERT_TRUE(wait(store_->store_prekey(101, {0xFF, 0xFF, 0xFF}, false)));  // replaces 101 with garbage
  ASSERT_TRUE(upload(5));
  EXPECT_EQ(held_ids(), (std::vector<std::uint32_t>{100, 102, 103, 104}));
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 105u);
}

TEST_F(PrekeyUploadTest, ARefusedUploadAbandonsItsBatch) {
  keys_->refuse_uploads({500});
  const auto outcome = upload(10);
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(device_record()->server_has_prekeys);
  EXPECT_EQ(device_record()->first_unupload_pre_key_id, 11u) << "the window start is already past the batch";
  ASSERT_TRUE(upload(10));
  EXPECT_EQ(held_ids(), range(11, 21)) << "the next run never offers the refused ids again";
  EXPECT_TRUE(device_record()->server_has_prekeys);
}

TEST_F(PrekeyUploadTest, AFailedMarkStillCountsAsUploaded) {
  store_->fail_mark = true;
  ASSERT_TRUE(upload(5));
  EXPECT_TRUE(device_record()->server_has_prekeys);
}

class PrekeyRetryTest : public PrekeyUploadTest {
 protected:
  /// Drives until `count` uploads were answered.
  void until_uploads(std::size_t count) {
    drive_until([&] { return keys_->uploads() >= count; });
  }
};

TEST_F(PrekeyRetryTest, PausesGrowLikeFibonacciAndNeverHoldTheLock) {
  keys_->refuse_uploads(std::vector<int>(14, 503));
  auto outcome = start(upload_with_retry(client_, settings(5)));
  until_uploads(1);
  const std::int64_t pauses[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610};
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    drive_until([&] { return clock_.pending_waits() > 0; });
    EXPECT_TRUE(lock_->try_lock().has_value()) << "the lock is free during pause " << i + 1;
    advance(std::chrono::seconds(pauses[i]) - std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(keys_->uploads(), i + 1) << "no attempt before the pause of " << pauses[i] << "s ends";
    advance(std::chrono::milliseconds(1));
    until_uploads(i + 2);
  }
  drive_until([&] { return outcome->has_value(); });
  EXPECT_TRUE(**outcome);
  EXPECT_TRUE(keys_->has_record());
}

TEST_F(PrekeyRetryTest, ALostConnectionEndsTheLoopAfterThePause) {
  keys_->refuse_uploads({503});
  auto outcome = start(upload_with_retry(client_, settings(5)));
  until_uploads(1);
  drive_until([&] { return clock_.pending_waits() > 0; });
  client_->set_connected(false);
  advance(std::chrono::seconds(1));
  drive_until([&] { return outcome->has_value(); });
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((*outcome)->error().message(), "Connection lost during pre-key upload retry");
  EXPECT_EQ(keys_->uploads(), 1u);
}

TEST_F(PrekeyRetryTest, TheLoopGivesUpAfterItsAttemptBound) {
  keys_->refuse_uploads(std::vector<int>(kMaxUploadAttempts + 5, 500));
  auto outcome = start(upload_with_retry(client_, settings(5)));
  for (std::size_t attempt = 1; attempt < kMaxUploadAttempts; ++attempt) {
    until_uploads(attempt);
    drive_until([&] { return clock_.pending_waits() > 0; });
    advance(retry_pause(attempt));
  }
  drive_until([&] { return outcome->has_value(); });
  ASSERT_FALSE(**outcome);
  EXPECT_EQ(keys_->uploads(), kMaxUploadAttempts);
  EXPECT_TRUE((*outcome)->error().chain_text().starts_with("Pre-key upload gave up after 16 attempts"))
      << (*outcome)->error().chain_text();
}

}  // namespace
}  // namespace ferrule::prekeys::test
