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

TEST_F(ClientServicesTest, OfflineWaitIsTheClientsOwnAndEndsWithItsConnection) {
  auto done = start(client_services_->wait_for_offline_sync(client_));
  settle();
  EXPECT_FALSE(*done);
  client_->notify_state_changed();  // another change: still waiting
  settle();
  EXPECT_FALSE(*done);
  client_->disconnect();  // the connection ends: nothing more to wait for
  settle();
  EXPECT_TRUE(*done);
}

TEST_F(ClientServicesTest, OfflineWaitCompletesASilentSyncAfterTheClientsTimeOut) {
  auto done = start(client_services_->wait_for_offline_sync(client_));
  settle();
  advance(Client::kOfflineSyncTimeout - 1s);
  EXPECT_FALSE(*done);
  advance(1s);
  EXPECT_TRUE(*done);
  EXPECT_TRUE(client_->offline_sync_done().load()) << "the wait completed the sync itself";
}

TEST_F(ClientServicesTest, UnifiedSessionIsAnnouncedOnceForOneId) {
  auto first = start(client_services_->send_unified_session(client_));
  settle();
  auto second = start(client_services_->send_unified_session(client_));
  settle();
  ASSERT_TRUE(*first);
  ASSERT_TRUE(*second);
  EXPECT_EQ(written_with_child("unified_session").size(), 1u) << "the same id is never sent twice in a row";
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
