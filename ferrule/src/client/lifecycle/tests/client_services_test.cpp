// The lifecycle services backed by the client's own state.
#include "ferrule/src/client/lifecycle/client_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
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

TEST_F(ClientServicesTest, SessionLookupAsksTheStoreOnly) {
  auto with_store = Client::create({.runtime = runtime_,
                                    .id_prefix_bytes = std::array<std::uint8_t, 2>{7, 2},
                                    .events = bus_,
                                    .persistence = persistence_,
                                    .store = store_,
                                    .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(
                                        std::shared_ptr<void>(), &clock_)});
  const Jid device = own_pn().with_device(0);
  struct Case {
    const char* name;
    bool stored;
    bool failing;
    std::optional<bool> found;
    const char* error;
  };
  const Case cases[] = {
      {"stored", true, false, true, ""},
      {"absent", false, false, false, ""},
      {"store fails", true, true, std::nullopt, "Failed to check session for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->stored_sessions.clear();
    if (c.stored) {
      store_->stored_sessions.insert(
          std::string(ferrule::ferrobase::libsignal::protocol::with_jid(device).text()));
    }
    store_->fail_session_probe = c.failing;
    auto found = start(client_services_->session_exists(with_store, device));
    settle();
    ASSERT_TRUE(found->has_value());
    if (c.found) {
      ASSERT_TRUE(found->value().has_value());
      EXPECT_EQ(*found->value(), *c.found);
    } else {
      ASSERT_FALSE(found->value().has_value());
      EXPECT_EQ(found->value().error().chain_text(),
                std::string(c.error) + device.to_string() + ": " +
                    ferrule::ferrobase::store_backend::StoreError::validation("database is locked").message());
    }
  }
}

}  // namespace
}  // namespace ferrule::client::lifecycle::test
