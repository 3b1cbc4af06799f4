// The store's operations on the account's own device row, on a real keyed
// file: save, load, the existence check and the creation of a new device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_row_statements.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

using ferrule::ferrobase::store::device::Device;
using ferrule::ferrobase::store::device::DeviceProps;
using ferrule::ferrobase::store::device::Jid;
using ferrule::ferrobase::store::device::KeyPair;
using ferrule::ferrobase::store::device::ServerCertChain;
using ferrule::ferrobase::store::device::ServerClientExpiration;
using ferrule::ferrobase::store_backend::Bytes;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::support::ManualClock;
using sqlite_store::SqliteStore;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return key;
}

/// A record with every stored field set, none at its default.
Device full_device(std::uint8_t seed_fill) {
  ManualClock clock;
  std::array<std::uint8_t, 32> seed{};
  seed.fill(seed_fill);
  ferrule::ferrobase::libsignal::core::ChaChaRandom random(seed);
  Device device = Device::create(random, clock);
  device.pn = Jid::parse("15551234567@u.zaravuzu.net").value();
  device.lid = Jid::parse("100000000000001:7@lid").value();
  ferrule::ferroschema::ADVSignedDeviceIdentity identity;
  identity.set_details(std::string("details-") + std::to_string(seed_fill));
  identity.set_account_signature_key(std::string(32, 'k'));
  identity.set_account_signature(std::string(64, 's'));
  identity.set_device_signature(std::string(64, 'd'));
  device.account = std::make_shared<const ferrule::ferroschema::ADVSignedDeviceIdentity>(std::move(identity));
  device.push_name = "Ada " + std::to_string(seed_fill);
  device.signed_pre_key_id = 0xffffff;
  device.app_version_primary = 4'000'000'000u;
  device.app_version_secondary = 3001;
  device.app_version_tertiary = 4'294'967'295u;
  device.app_version_last_fetched_ms = 1'767'225'600'123;
  device.edge_routing_info = Bytes{1, 2, 3};
  device.props_hash = "props";
  device.next_pre_key_id = 812;
  device.first_unupload_pre_key_id = 800;
  device.server_has_prekeys = true;
  device.nct_salt = Bytes{9, 9};
  device.server_cert_chain = ServerCertChain{{key_of(8), 1'700'000'000, 1'900'000'000}, {key_of(7), 3, 4}, true};
  device.login_counter = 5;
  device.lid_migrated = true;
  device.last_signed_pre_key_rotation_ms = -1;
  device.read_receipts_disabled = true;
  device.server_client_expiration = ServerClientExpiration{-5, {2, 3000, 1023}};
  return device;
}

/// Whether the pair's public key is the X25519 public key of its private key.
bool is_consistent(const KeyPair& pair) {
  const ferrule::ferrobase::libsignal::crypto::CurvePrivateKey key(pair.private_key.bytes);
  return key.public_key() == pair.public_key;
}

class DeviceOperationsTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::filesystem::path file() const { return folder_.path() / "session.db"; }

  /// The store of `device_id` with a counting commit barrier, the manual
  /// clock, no busy wait inside SQLite and recorded retry waits.
  std::shared_ptr<SqliteStore> open(std::int32_t device_id = 1) {
    auto config = file_config(file(), device_id);
    config.commit_barrier = barrier_;
    config.busy_timeout = std::chrono::microseconds(0);
    sqlite_store::StoreRuntime runtime;
    runtime.clock = clock_;
    runtime.retry_wait = recording_retry_wait(waits_, on_wait_);
    return open_store(io_, config, std::move(runtime));
  }

  template <class T>
  StoreResult<T> run(ferrule::ferrobase::support::Task<StoreResult<T>> task) {
    return run_task(io_, std::move(task));
  }

  template <class T>
  T ok(StoreResult<T> result) {
    EXPECT_TRUE(result) << (result ? "" : result.error().to_string() + ": " + source_text(result.error()));
    if constexpr (!std::is_void_v<T>) {
      if (!result) return T{};
      return std::move(*result);
    }
  }

  /// The stored device row of `device_id` read on a connection of its own.
  sqlite_store::DeviceRow raw_row(std::int32_t device_id = 1) {
    auto raw = open_keyed(file());
    auto row = sqlite_store::load_device_row(raw, device_id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : sqlite_store::DeviceRow{};
  }

  void raw_exec(const std::string& sql) {
    auto raw = open_keyed(file());
    exec(raw, sql);
  }

  TempDir folder_;
  asio::io_context io_;
  std::shared_ptr<CountingBarrier> barrier_ = std::make_shared<CountingBarrier>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::vector<std::uint64_t> waits_;
  std::function<void()> on_wait_;
};

// [SAVE AND LOAD]

TEST_F(DeviceOperationsTest, AStoreWithoutItsRowLoadsNothingAndDoesNotExist) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(ok(run(store->load_device_data())), std::nullopt);
  EXPECT_FALSE(ok(run(store->device_exists())));
}

TEST_F(DeviceOperationsTest, EveryStoredFieldRoundTripsThroughTheFile) {
  const Device device = full_device(1);
  {
    auto store = open();
    ASSERT_TRUE(store);
    const int opened = barrier_->waits;  // opening awaits it once
    ok(run(store->save_device_data(device)));
    EXPECT_EQ(barrier_->waits, opened + 1);
  }
  auto reopened = open();
  ASSERT_TRUE(reopened);
  const auto loaded = ok(run(reopened->load_device_data()));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(*loaded == device);
  EXPECT_EQ(loaded->app_version_primary, 4'000'000'000u);
  EXPECT_EQ(loaded->server_cert_chain, device.server_cert_chain);
  EXPECT_EQ(loaded->server_client_expiration, device.server_client_expiration);
  EXPECT_TRUE(ok(run(reopened->device_exists())));

  // The columns as stored: key pairs private half first, the expiry notice
  // as compact JSON with its minus sign, the tertiary part whole.
  const auto row = raw_row();
  const struct {
    const Bytes* column;
    const KeyPair* pair;
  } keys[] = {{&row.noise_key, &device.noise_key},
              {&row.identity_key, &device.identity_key},
              {&row.signed_pre_key, &device.signed_pre_key}};
  for (const auto& key : keys) {
    ASSERT_EQ(key.column->size(), 64u);
    EXPECT_TRUE(std::equal(key.pair->private_key.bytes.begin(), key.pair->private_key.bytes.end(), key.column->begin()));
    EXPECT_TRUE(std::equal(key.pair->public_key.begin(), key.pair->public_key.end(), key.column->begin() + 32));
  }
  EXPECT_EQ(row.pn, "15551234567@u.zaravuzu.net");
  EXPECT_EQ(row.lid, "100000000000001:7@lid");
  EXPECT_EQ(row.server_client_expiration, R"({"expires_at":-5,"version":[2,3000,1023]})");
  EXPECT_EQ(row.app_version_tertiary, 4'294'967'295);
}

TEST_F(DeviceOperationsTest, ASecondSaveOverwritesTheRowAndClearsWhatIsNowAbsent) {
  auto store = open();
  ASSERT_TRUE(store);
  const int opened = barrier_->waits;
  ok(run(store->save_device_data(full_device(1))));
  Device second = full_device(2);
  second.pn.reset();
  second.lid.reset();
  second.account.reset();
  second.edge_routing_info.reset();
  second.props_hash.reset();
  second.nct_salt.reset();
  second.server_cert_chain.reset();
  second.server_client_expiration.reset();
  ok(run(store->save_device_data(second)));
  EXPECT_EQ(barrier_->waits, opened + 2);

  const auto loaded = ok(run(store->load_device_data()));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(*loaded == second);
  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM device"), 1);
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM device WHERE id = 1 AND lid = '' AND pn = '' AND account IS NULL "
                           "AND edge_routing_info IS NULL AND props_hash IS NULL AND nct_salt IS NULL "
                           "AND server_cert_chain IS NULL AND server_client_expiration IS NULL"),
            1);
}

TEST_F(DeviceOperationsTest, DevicePropsAreNotStoredAndLoadAsTheDefaults) {
  auto store = open();
  ASSERT_TRUE(store);
  Device device = full_device(1);
  device.device_props.os = "Other";
  device.device_props.login_flag = true;
  ok(run(store->save_device_data(device)));
  auto loaded = ok(run(store->load_device_data()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->device_props, DeviceProps{});
  loaded->device_props = device.device_props;
  EXPECT_TRUE(*loaded == device);
}

TEST_F(DeviceOperationsTest, TwoStoresOnOneFileKeepTheirOwnRows) {
  auto first = open(1);
  auto second = open(2);
  ASSERT_TRUE(first && second);
  ok(run(first->save_device_data(full_device(1))));
  EXPECT_FALSE(ok(run(second->device_exists())));
  EXPECT_EQ(ok(run(second->load_device_data())), std::nullopt);
  ok(run(second->save_device_data(full_device(2))));

  EXPECT_TRUE(ok(run(first->load_device_data())).value() == full_device(1));
  EXPECT_TRUE(ok(run(second->load_device_data())).value() == full_device(2));
  auto raw = open_keyed(file());
  EXPECT_EQ(query_text(raw, "SELECT group_concat(id) FROM (SELECT id FROM device ORDER BY id)"), "1,2");
}

TEST_F(DeviceOperationsTest, AWriteThatMeetsAnotherWritersLockIsRetried) {
  auto store = open();
  ASSERT_TRUE(store);
  LockHolder holder(file());
  holder.lock();
  on_wait_ = [&] { holder.unlock(); };
  ok(run(store->save_device_data(full_device(1))));
  EXPECT_THAT(waits_, ElementsAre(10));
  EXPECT_TRUE(ok(run(store->device_exists())));
}

// [LOAD CHECKS]

TEST_F(DeviceOperationsTest, ADamagedKeyColumnFailsTheLoadWithItsLength) {
  auto store = open();
  ASSERT_TRUE(store);
  ok(run(store->save_device_data(full_device(1))));
  raw_exec("UPDATE device SET noise_key = substr(noise_key, 1, 63) WHERE id = 1");
  const auto loaded = run(store->load_device_data());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), StoreError::Kind::Validation);
  EXPECT_THAT(loaded.error().to_string(), EndsWith("63"));

  raw_exec("UPDATE device SET noise_key = zeroblob(64), adv_secret_key = zeroblob(31) WHERE id = 1");
  const auto secret = run(store->load_device_data());
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().to_string(), "data validation failed: Invalid adv_secret_key length");

  raw_exec("UPDATE device SET adv_secret_key = zeroblob(32), account = x'0a05' WHERE id = 1");
  const auto account = run(store->load_device_data());
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().kind(), StoreError::Kind::Serialization);
}

TEST_F(DeviceOperationsTest, AnUndecodableChainLoadsWithoutItAndIsLogged) {
  auto store = open(3);
  ASSERT_TRUE(store);
  Device device = full_device(1);
  ok(run(store->save_device_data(device)));
  raw_exec("UPDATE device SET server_cert_chain = x'5513990201', server_client_expiration = 'not json', "
           "app_version_tertiary = 4294967296, pn = 'someone@nowhere.invalid', lid = '' WHERE id = 3");
  StoreLogCapture log;
  const auto loaded = ok(run(store->load_device_data()));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->server_cert_chain);
  EXPECT_FALSE(loaded->server_client_expiration);
  EXPECT_EQ(loaded->app_version_tertiary, 0u);
  EXPECT_FALSE(loaded->pn);
  EXPECT_FALSE(loaded->lid);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("warning device 3 server_cert_chain blob (5 bytes) failed to decode: "));
  EXPECT_THAT(lines[0], EndsWith("; dropping cache, next connect will use XX\n"));
  // The rest of the record is as saved.
  device.server_cert_chain.reset();
  device.server_client_expiration.reset();
  device.app_version_tertiary = 0;
  device.pn.reset();
  device.lid.reset();
  EXPECT_TRUE(*loaded == device);
}

// [CREATION]

TEST_F(DeviceOperationsTest, ANewDeviceGetsTheStoresIdAndAFreshUnpairedRow) {
  clock_->advance(std::chrono::milliseconds(4321));
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_->system_now().time_since_epoch()).count();
  auto store = open(5);
  ASSERT_TRUE(store);
  EXPECT_FALSE(ok(run(store->device_exists())));
  const int opened = barrier_->waits;
  EXPECT_EQ(ok(run(store->create_new_device())), 5);
  EXPECT_EQ(barrier_->waits, opened + 1);
  EXPECT_TRUE(ok(run(store->device_exists())));
  EXPECT_EQ(barrier_->waits, opened + 1);  // reads do not await it

  auto raw = open_keyed(file());
  EXPECT_EQ(query_int(raw, "SELECT count(*) FROM device WHERE id = 5 AND lid = '' AND pn = '' AND push_name = '' "
                           "AND account IS NULL AND edge_routing_info IS NULL AND props_hash IS NULL "
                           "AND nct_salt IS NULL AND server_cert_chain IS NULL AND server_client_expiration IS NULL "
                           "AND login_counter = 0 AND lid_migrated = 0 AND read_receipts_disabled = 0 "
                           "AND server_has_prekeys = 0 AND first_unupload_pre_key_id = 0 AND next_pre_key_id = 1 "
                           "AND app_version_last_fetched_ms = 0 AND length(noise_key) = 64 "
                           "AND length(identity_key) = 64 AND length(signed_pre_key) = 64"),
            1);
  EXPECT_EQ(query_int(raw, "SELECT last_signed_pre_key_rotation_ms FROM device WHERE id = 5"), now_ms);

  const auto loaded = ok(run(store->load_device_data()));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->pn || loaded->lid || loaded->account);
  EXPECT_EQ(loaded->signed_pre_key_id, 1u);
  EXPECT_EQ(loaded->app_version_primary, 2u);
  EXPECT_EQ(loaded->app_version_secondary, 3000u);
  EXPECT_EQ(loaded->app_version_tertiary, 1045368834u);
  EXPECT_GE(loaded->registration_id, 1u);
  EXPECT_LE(loaded->registration_id, 2147483647u);
  // The stored halves belong together: the columns begin with the private key.
  EXPECT_TRUE(is_consistent(loaded->noise_key));
  EXPECT_TRUE(is_consistent(loaded->identity_key));
  EXPECT_TRUE(is_consistent(loaded->signed_pre_key));
  EXPECT_TRUE(signed_pre_key_signature_verifies(*loaded, loaded->identity_key));
}

TEST_F(DeviceOperationsTest, CreationOverAnExistingRowIsRefusedAndLeavesItAsItWas) {
  auto store = open();
  ASSERT_TRUE(store);
  const Device saved = full_device(1);
  ok(run(store->save_device_data(saved)));
  const auto again = run(store->create_new_device());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), StoreError::Kind::Database);
  EXPECT_THAT(source_text(again.error()), HasSubstr("UNIQUE"));
  EXPECT_TRUE(waits_.empty());  // a unique violation is not retried
  EXPECT_TRUE(ok(run(store->load_device_data())).value() == saved);
}

TEST_F(DeviceOperationsTest, EachStoreCreatesItsOwnRowAndTwoCreationsDiffer) {
  auto first = open(1);
  auto second = open(2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(ok(run(first->create_new_device())), 1);
  EXPECT_FALSE(ok(run(second->device_exists())));
  EXPECT_EQ(ok(run(second->create_new_device())), 2);
  const auto a = ok(run(first->load_device_data())).value();
  const auto b = ok(run(second->load_device_data())).value();
  EXPECT_NE(a.identity_key.public_key, b.identity_key.public_key);
  EXPECT_NE(a.noise_key.public_key, b.noise_key.public_key);
  EXPECT_FALSE(a.adv_secret_key == b.adv_secret_key);
  EXPECT_FALSE(signed_pre_key_signature_verifies(a, b.identity_key));
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
