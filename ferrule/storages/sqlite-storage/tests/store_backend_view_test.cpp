// The client holds the store through the StoreBackend interface only: every
// part of it, narrowed from one handle, reaches the same keyed file, and the
// store lives until the last handle goes.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"

namespace ferrule::storages::sqlite_storage::testing {
namespace {

namespace backend = ferrule::ferrobase::store_backend;
using ferrule::ferrobase::store::device::Device;

class StoreBackendViewTest : public ::testing::Test {
 protected:
  TempDir dir_;
  asio::io_context io_;
};

TEST_F(StoreBackendViewTest, EveryPartOfTheInterfaceReachesTheSameFileAndOutlivesTheOpeningHandle) {
  const auto file = dir_.path() / "session.db";
  std::shared_ptr<backend::StoreBackend> store = open_store(io_, file_config(file));
  ASSERT_TRUE(store);

  std::shared_ptr<backend::DeviceRowStore> device_rows = store;
  std::shared_ptr<backend::SignalKeyStore> signal_keys = store;
  std::shared_ptr<backend::ProtocolRecordStore> records = store;
  std::shared_ptr<backend::MessageSecretStore> secrets = store;
  store.reset();  // the narrowed views keep the store open

  ASSERT_FALSE(run_task(io_, device_rows->device_exists()).value());
  const auto id = run_task(io_, device_rows->create_new_device());
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(*id, 1);
  ASSERT_TRUE(run_task(io_, device_rows->device_exists()).value());

  ASSERT_TRUE(run_task(io_, signal_keys->session_write("15551234567.0", backend::Bytes{1, 2, 3})));
  ASSERT_TRUE(run_task(io_, records->put_group_metadata("120363@g.us", backend::Bytes{9})));
  backend::MessageSecretEntry secret{.chat = "c", .sender = "s", .msg_id = "m"};
  secret.secret.fill(7);
  ASSERT_TRUE(run_task(io_, secrets->put_msg_secrets({secret})));

  // A second opening of the file through the interface sees all of it.
  device_rows.reset();
  signal_keys.reset();
  records.reset();
  secrets.reset();
  std::shared_ptr<backend::StoreBackend> reopened = open_store(io_, file_config(file));
  ASSERT_TRUE(reopened);
  const auto device = run_task(io_, reopened->load_device_data());
  ASSERT_TRUE(device) << device.error().to_string();
  ASSERT_TRUE(device->has_value());
  EXPECT_EQ((*device)->signed_pre_key_id, 1u);
  EXPECT_EQ(run_task(io_, reopened->get_session("15551234567.0")).value(), (backend::Bytes{1, 2, 3}));
  EXPECT_EQ(run_task(io_, reopened->get_group_metadata("120363@g.us")).value(), (backend::Bytes{9}));
  const auto stored_secret = run_task(io_, reopened->get_msg_secret("c", "s", "m"));
  ASSERT_TRUE(stored_secret && stored_secret->has_value());
  EXPECT_EQ((*stored_secret)->size(), 32u);
}

}  // namespace
}  // namespace ferrule::storages::sqlite_storage::testing
