// rotate_signed_pre_key_test.cpp - the signed pre-key rotation against the
// service's key server, in virtual time.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/src/features/rotate_key/rotate_signed_pre_key.h"
#include "ferrule/src/prekeys/tests/prekeys_fixture.h"

namespace ferrule::features::rotate_key {
namespace {

using ferrule::prekeys::test::PrekeysFixture;
namespace device = ferrule::ferrobase::store::device;
namespace signal_store = ferrule::ferrobase::libsignal::store;
using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;

TEST(SignedPreKeyPruneTest, KeepsTheTwoMostRecentlyIssuedAcrossTheWrap) {
  struct Case {
    const char* name;
    std::uint32_t current;
    std::vector<std::uint32_t> stored, pruned;
  };
  const Case cases[] = {
      {"plain", 42, {39, 40, 41}, {39}},
      {"two or fewer", 42, {40, 41}, {}},
      {"the current key is never counted", 42, {42, 41, 40, 39}, {39}},
      {"after the wrap the low ids are the newest", 2, {16'777'214, 16'777'215, 1}, {16'777'214}},
      {"right at the wrap", 1, {16'777'213, 16'777'214, 16'777'215}, {16'777'213}},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_pre_keys_to_prune(c.current, c.stored), c.pruned) << c.name;
  EXPECT_EQ(next_signed_pre_key_id(41), 42u);
  EXPECT_EQ(next_signed_pre_key_id(16'777'215), 1u);
}

class RotateSignedPreKeyTest : public PrekeysFixture {
 protected:
  std::expected<void, GeneralError> rotate() { return wait(rotate_signed_pre_key(client_, rotation_lock_)); }

  void set_baseline(std::int64_t ms) {
    wait(persistence_->modify_device(device::SetSignedPreKeyRotation{.rotated_at_ms = static_cast<std::uint64_t>(ms)}));
  }
  [[nodiscard]] std::int64_t now_ms() const { return device::wall_millis(clock_); }
  [[nodiscard]] std::int64_t baseline() const { return device_record()->last_signed_pre_key_rotation_ms; }

  void set_current(std::uint32_t id) {
    const auto current = device_record();
    wait(persistence_->modify_device(device::SetSignedPreKey{.key = current->signed_pre_key,
                                                             .id = id,
                                                             .signature = current->signed_pre_key_signature,
                                                             .rotated_at_ms = static_cast<std::uint64_t>(baseline())}));
  }
  void retain(std::uint32_t id) {
    const auto pair = signal_store::KeyPair::generate(random_);
    const auto record = signal_store::signed_pre_key_record(id, pair, {}, std::chrono::system_clock::now());
    ASSERT_TRUE(wait(store_->store_signed_prekey(id, record.encode())));
  }
  [[nodiscard]] std::vector<std::uint32_t> stored_ids() {
    auto stored = wait(store_->get_signed_prekeys());
    EXPECT_TRUE(stored);
    std::vector<std::uint32_t> out;
    if (stored) {
      for (const auto& entry : *stored) out.push_back(entry.id);
    }
    std::ranges::sort(out);
    return out;
  }
  [[nodiscard]] bool signature_verifies() const {
    const auto record = device_record();
    return device::signed_pre_key_signature_verifies(*record, record->identity_key);
  }

  ferrule::ferrobase::support::AsyncMutex rotation_lock_;
};

TEST_F(RotateSignedPreKeyTest, AnUnsetBaselineIsRecordedAndTheKeyRotatesTwentySevenDaysLater) {
  set_baseline(0);
  const auto old_id = device_record()->signed_pre_key_id;
  const auto old_key = device_record()->signed_pre_key.public_key;
  ASSERT_TRUE(rotate());
  EXPECT_EQ(baseline(), now_ms());
  EXPECT_EQ(keys_->rotations(), 0u);

  advance(Days(27) - std::chrono::milliseconds(1));
  ASSERT_TRUE(rotate());
  EXPECT_EQ(keys_->rotations(), 0u) << "not due a millisecond early";

  advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(rotate());
  EXPECT_EQ(keys_->rotations(), 1u);
  EXPECT_EQ(device_record()->signed_pre_key_id, old_id + 1);
  EXPECT_NE(device_record()->signed_pre_key.public_key, old_key);
  EXPECT_EQ(keys_->signed_pre_key(), device_record()->signed_pre_key.public_key);
  EXPECT_EQ(keys_->signed_pre_key_id(), old_id + 1);
  EXPECT_TRUE(signature_verifies());
  EXPECT_EQ(baseline(), now_ms());
  EXPECT_EQ(stored_ids(), (std::vector<std::uint32_t>{old_id})) << "the old key is retained, the staged copy gone";
}

TEST_F(RotateSignedPreKeyTest, ARotationPrunesToTheTwoNewestRetiredKeys) {
  set_current(41);
  retain(39);
  retain(40);
  set_baseline(now_ms() - Days(28) / std::chrono::milliseconds(1));
  ASSERT_TRUE(rotate());
  EXPECT_EQ(device_record()->signed_pre_key_id, 42u);
  EXPECT_EQ(stored_ids(), (std::vector<std::uint32_t>{40, 41}));
}

TEST_F(RotateSignedPreKeyTest, PruningAfterTheIdWrapKeepsTheNewestKeys) {
  set_current(1);
  retain(16'777'214);
  retain(16'777'215);
  set_baseline(now_ms() - Days(28) / std::chrono::milliseconds(1));
  ASSERT_TRUE(rotate());
  EXPECT_EQ(device_record()->signed_pre_key_id, 2u);
  EXPECT_EQ(stored_ids(), (std::vector<std::uint32_t>{1, 16'777'215}));
}

TEST_F(RotateSignedPreKeyTest, TheLastIdRotatesToOne) {
  set_current(16'777'215);
  set_baseline(now_ms() - Days(28) / std::chrono::milliseconds(1));
  ASSERT_TRUE(rotate());
  EXPECT_EQ(device_record()->signed_pre_key_id, 1u);
  EXPECT_EQ(keys_->signed_pre_key_id(), 1u);
}

TEST_F(RotateSignedPreKeyTest, ARejectedKeyIsDiscardedAndRetriedTwentySevenDaysLater) {
  set_baseline(now_ms() - Days(28) / std::chrono::milliseconds(1));
  const auto old_id = device_record()->signed_pre_key_id;
  keys_->refuse_rotations({409});
  const auto attempt = now_ms();
  EXPECT_FALSE(rotate());
  EXPECT_EQ(device_record()->signed_pre_key_id, old_id);
  EXPECT_EQ(baseline(), attempt);
  EXPECT_EQ(stored_ids(), (std::vector<std::uint32_t>{old_id})) << "the staged key is gone";
  advance(Days(27));
  ASSERT_TRUE(rotate());
  EXPECT_EQ(device_record()->signed_pre_key_id, old_id + 1);
}

TEST_F(RotateSignedPreKeyTest, AServerErrorRetriesADayLaterWithTheSameKey) {
  set_baseline(now_ms() - Days(28) / std::chrono::milliseconds(1));
  keys_->refuse_rotations({503});
  const auto attempt = now_ms();
  EXPECT_FALSE(rotate());
  EXPECT_EQ(baseline(), attempt - Days(26) / std::chrono::milliseconds(1));
  const auto staged = wait(store_->get_signed_prekey(device_record()->signed_pre_key_id + 1));
  ASSERT_TRUE(staged && *staged) << "the staged key stays";
  const auto staged_record = signal_store::SignedPreKeyRecord::decode(**staged);
  ASSERT_TRUE(staged_record && staged_record->public_key);

  advance(Days(1) - std::chrono::milliseconds(1));
  ASSERT_TRUE(rotate());
  EXPECT_EQ(keys_->rotations(), 1u) << "not yet";
  advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(rotate());
  EXPECT_EQ(keys_->rotations(), 2u);
  EXPECT_TRUE(std::ranges::equal(*staged_record->public_key, device_record()->signed_pre_key.public_key))
      << "the staged key was uploaded again, unchanged";
  EXPECT_TRUE(signature_verifies());
}

TEST_F(RotateSignedPreKeyTest, AnUnansweredUploadKeepsTheBaselineAndTheStagedKey) {
  set_baseline(now_ms() - Days(28) / std::chrono::milliseconds(1));
  const auto before = baseline();
  serving_ = false;
  auto outcome = start(rotate_signed_pre_key(client_, rotation_lock_));
  drive_until([&] { return !written("iq", "rotate").empty(); });
  client_->set_connected(false);
  client_->cancel_connection_tasks();
  drive_until([&] { return outcome->has_value(); });
  EXPECT_FALSE(**outcome);
  EXPECT_EQ(baseline(), before);
  EXPECT_EQ(stored_ids().size(), 2u) << "retained old key and staged new key";
}

TEST_F(RotateSignedPreKeyTest, ARunningRotationMakesASecondOneReturnAtOnce) {
  set_baseline(now_ms() - Days(28) / std::chrono::milliseconds(1));
  auto held = rotation_lock_.try_lock();
  ASSERT_TRUE(rotate());
  EXPECT_TRUE(written("iq", "rotate").empty());
}

TEST_F(RotateSignedPreKeyTest, AFailedStagingUploadsNothing) {
  set_baseline(now_ms() - Days(28) / std::chrono::milliseconds(1));
  store_->fail_store_signed = true;
  const auto outcome = rotate();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "failed to stage new signed pre-key");
  EXPECT_TRUE(written("iq", "rotate").empty());
}

}  // namespace
}  // namespace ferrule::features::rotate_key
