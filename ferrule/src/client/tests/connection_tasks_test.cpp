// The transport's disconnect task and the closer built on it.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/src/client/connection_tasks.h"
#include "ferrule/src/client/tests/client_fixture.h"

namespace ferrule::client::test {
namespace {

using ferrule::ferrobase::transport::Transport;
using ferrule::ferrobase::transport::TransportError;

/// Counts its disconnects.
class CountingTransport final : public Transport {
 public:
  Task<std::expected<void, TransportError>> send(SharedBytes) override {
    co_return std::expected<void, TransportError>{};
  }
  Task<void> disconnect() override {
    ++disconnects;
    co_return;
  }
  int disconnects = 0;
};

class ConnectionTasksTest : public ClientFixture {};

TEST_F(ConnectionTasksTest, DisconnectTaskDisconnectsAndReleasesTheTransport) {
  auto transport = std::make_shared<CountingTransport>();
  const std::weak_ptr<CountingTransport> watched = transport;
  auto done = start([](std::shared_ptr<Transport> held) -> Task<bool> {
    co_await transport_disconnect_task(std::move(held));
    co_return true;
  }(transport));
  transport.reset();
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(watched.expired()) << "released once disconnected";
}

TEST_F(ConnectionTasksTest, ClientClosesTheAttachedTransportWhenItReconnects) {
  auto transport = std::make_shared<CountingTransport>();
  client_->attach_connection(sink_, transport_closer(transport));
  auto done = start([](std::shared_ptr<Client> client) -> Task<bool> {
    co_await client->reconnect_now();
    co_return true;
  }(client_));
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ(transport->disconnects, 1);
}

}  // namespace
}  // namespace ferrule::client::test
