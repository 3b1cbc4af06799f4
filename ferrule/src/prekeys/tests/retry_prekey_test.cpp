// retry_prekey_test.cpp - the retry receipt's pre-key over the window.
#include <gtest/gtest.h>

#include "ferrule/src/prekeys/retry_prekey.h"
#include "ferrule/src/prekeys/tests/prekeys_fixture.h"

namespace ferrule::prekeys::test {
namespace {

class RetryPrekeyTest : public PrekeysFixture {
 protected:
  std::expected<RetryPrekey, GeneralError> take() { return wait(take_retry_prekey(client_, settings())); }
  void expect_window(std::uint32_t first, std::uint32_t next) {
    EXPECT_EQ(device_record()->first_unupload_pre_key_id, first);
    EXPECT_EQ(device_record()->next_pre_key_id, next);
  }
  /// Whether the store holds key `id` with the public key of `taken`.
  void expect_stored(const RetryPrekey& taken) {
    const auto stored = stored_keys(taken.id, taken.id + 1);
    ASSERT_EQ(stored.size(), 1u);
    const auto record = signal_store::PreKeyRecord::decode(stored[0].record);
    ASSERT_TRUE(record && record->public_key);
    EXPECT_TRUE(std::ranges::equal(*record->public_key, taken.pair.public_key));
  }
};

TEST_F(RetryPrekeyTest, TheWindowHeadIsTakenAndPassed) {
  set_window(40, 45);
  const auto publics = store_keys(40, 45);
  const auto taken = take();
  ASSERT_TRUE(taken) << taken.error().chain_text();
  EXPECT_EQ(taken->id, 40u);
  EXPECT_EQ(taken->pair.public_key, publics[0]);
  expect_window(41, 45);
  const auto second = take();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 41u) << "two receipts never share a key";
}

TEST_F(RetryPrekeyTest, MissingHeadKeysAreSkippedOver) {
  set_window(40, 45);
  static_cast<void>(store_keys(42, 45));
  const auto taken = take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 42u);
  expect_window(43, 45);
}

TEST_F(RetryPrekeyTest, AnEmptiedWindowGetsANewKeyAtItsEnd) {
  set_window(40, 45);
  const auto taken = take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 45u);
  expect_stored(*taken);
  expect_window(46, 46);
}

TEST_F(RetryPrekeyTest, AnEmptyWindowGetsANewKeyAndStaysEmpty) {
  set_window(45, 45);
  const auto taken = take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 45u);
  expect_stored(*taken);
  expect_window(46, 46);
}

TEST_F(RetryPrekeyTest, AnUninitialisedWindowStartsAtOne) {
  set_window(0, 0);
  const auto taken = take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 1u);
  expect_window(2, 2);
}

TEST_F(RetryPrekeyTest, TheLastIdWrapsTheWindowToOne) {
  set_window(16'777'215, 16'777'216);
  static_cast<void>(store_keys(16'777'215, 16'777'216));
  const auto taken = take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 16'777'215u);
  expect_window(1, 1);
}

TEST_F(RetryPrekeyTest, AHeadRecordWithATypedKeyIsReadAndABadTypeFails) {
  const auto pair = signal_store::KeyPair::generate(random_);
  const auto record_with = [&](std::uint8_t id, std::uint8_t type) {
    ferrule::ferrobase::binary::Bytes typed{type};
    typed.insert(typed.end(), pair.public_key.begin(), pair.public_key.end());
    // field 1 the id, field 2 the 33-byte public key, field 3 the private key
    ferrule::ferrobase::binary::Bytes out{0x08, id, 0x12, 33};
    out.insert(out.end(), typed.begin(), typed.end());
    out.push_back(0x1A);
    out.push_back(32);
    out.insert(out.end(), pair.private_key.bytes.begin(), pair.private_key.bytes.end());
    return out;
  };
  set_window(40, 45);
  ASSERT_TRUE(wait(store_->store_prekey(40, record_with(40, 5), false)));
  const auto taken = take();
  ASSERT_TRUE(taken) << taken.error().chain_text();
  EXPECT_EQ(taken->pair.public_key, pair.public_key);

  set_window(50, 55);
  ASSERT_TRUE(wait(store_->store_prekey(50, record_with(50, 6), false)));
  static_cast<void>(store_keys(51, 55));
  EXPECT_FALSE(take()) << "no skipping: a bad head record fails the selection";
  expect_window(50, 55);
}

TEST_F(RetryPrekeyTest, AHeldLockIsWaitedForOnlyTenSeconds) {
  auto held = lock_->try_lock();
  ASSERT_TRUE(held);
  set_window(45, 45);
  auto outcome = start(take_retry_prekey(client_, settings()));
  drive_until([&] { return clock_.pending_waits() > 0; });
  advance(kRetryLockWait - std::chrono::milliseconds(1));
  EXPECT_FALSE(outcome->has_value()) << "still waiting before the limit";
  advance(std::chrono::milliseconds(1));
  drive_until([&] { return outcome->has_value(); });
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((*outcome)->error().message(), "timed out waiting for the pre-key lock");
  expect_window(45, 45);
  held.reset();
  settle();
  EXPECT_TRUE(lock_->try_lock().has_value()) << "the abandoned turn handed the lock back";
}

TEST_F(RetryPrekeyTest, ALockReleasedInTimeIsTaken) {
  auto held = lock_->try_lock();
  set_window(45, 45);
  auto outcome = start(take_retry_prekey(client_, settings()));
  drive_until([&] { return clock_.pending_waits() > 0; });
  advance(std::chrono::seconds(3));
  held.reset();
  drive_until([&] { return outcome->has_value(); });
  ASSERT_TRUE(**outcome);
  EXPECT_EQ((**outcome)->id, 45u);
}

}  // namespace
}  // namespace ferrule::prekeys::test
