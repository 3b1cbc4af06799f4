// Tests of the registration of the connection lifecycle's handlers.
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/router/standard/connection_handlers.h"

namespace ferrule::handlers::router::standard {
namespace {

TEST(ConnectionHandlersTest, RegistersEachLifecycleTagOnceAndRefusesASecondInstall) {
  asio::io_context io;
  asio::thread_pool pool(1);
  ferrule::ferrobase::support::ManualClock clock;
  auto runtime =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io.get_executor(), clock, pool.get_executor());
  auto client = ferrule::client::Client::create({.runtime = runtime});
  ASSERT_TRUE(install_connection_handlers(*client));
  for (const char* tag : {"success", "failure", "stream:error", "ib", "iq", "chatstate", "notification", "receipt"}) {
    const auto handler = client->stanza_router().lookup(tag);
    ASSERT_NE(handler, nullptr) << tag;
    EXPECT_EQ(handler->tag(), tag);
    EXPECT_EQ(handler->ack_policy(), AckPolicy::RouterAcks) << tag << " never takes the ack over";
  }
  // Only the message handler acknowledges its stanzas itself (once processed).
  const auto message = client->stanza_router().lookup("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->ack_policy(), AckPolicy::HandlerMayTakeAck);
  EXPECT_EQ(client->stanza_router().size(), 9U);
  EXPECT_NE(client->pair_code_slot(), nullptr) << "the linking flows share one pair-code request";
  EXPECT_NE(client->qr_rotation_slot(), nullptr);
  const auto again = install_connection_handlers(*client);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Handler for tag 'success' already registered");
  pool.join();
}

}  // namespace
}  // namespace ferrule::handlers::router::standard
