// The lifecycle services backed by the client's own state.
#include "ferrule/src/client/lifecycle/client_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"

namespace ferrule::client::lifecycle::test {
namespace {

using namespace std::chrono_literals;

class ClientServicesTest : public LifecycleFixture {
 protected:
  std::shared_ptr<ClientServices> client_services_ = std::make_shared<ClientServices>(device_registry::RegistryContext{});
};

TEST_F(ClientServicesTest, OfflineWaitEndsWhenTheOfflineSyncCompletes) {
  auto done = start(client_services_->wait_for_offline_sync(client_));
  settle();
  EXPECT_FALSE(*done);
  client_->notify_state_changed();  // another change: still waiting
  settle();
  EXPECT_FALSE(*done);
  client_->offline_sync_done().store(true);
  client_->notify_state_changed();
  settle();
  EXPECT_TRUE(*done);
  EXPECT_EQ(clock_.pending_waits(), 0u) << "its time limit is cancelled";
}

TEST_F(ClientServicesTest, OfflineWaitIsBoundedAndEndsAtOnceWhenAlreadyDone) {
  auto waited = start(client_services_->wait_for_offline_sync(client_));
  settle();
  advance(kOfflineSyncWait - 1s);
  EXPECT_FALSE(*waited);
  advance(1s);
  EXPECT_TRUE(*waited);

  client_->offline_sync_done().store(true);
  auto at_once = start(client_services_->wait_for_offline_sync(client_));
  settle();
  EXPECT_TRUE(*at_once);
}

TEST_F(ClientServicesTest, OfflineWaitEndsWhenItsConnectionRetires) {
  auto done = start(client_services_->wait_for_offline_sync(client_));
  settle();
  (void)client_->advance_generation();
  client_->notify_state_changed();
  settle();
  EXPECT_TRUE(*done);
}

TEST_F(ClientServicesTest, SessionLookupWithoutASignalCacheIsUnavailable) {
  auto found = start(client_services_->session_exists(client_, own_pn()));
  settle();
  ASSERT_TRUE(found->has_value());
  ASSERT_FALSE(found->value());
  EXPECT_EQ(found->value().error().chain_text(), "session lookup is not available in this client");
}

}  // namespace
}  // namespace ferrule::client::lifecycle::test
