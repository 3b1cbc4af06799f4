// wired_client_fixture.h - a client attached to a logged-in connection of
// the local test service (test use): the client's device record lives in
// memory, its writes go over a real wire, and every stanza the wire reads
// is offered to the client's waiters of answers.
//
//   class MyTest : public WiredClientFixture {
//     void SetUp() override {
//       start_service({.seed = "my-test"});
//       ... rules, peers ...
//       attach_client(device_with_pn("15550004321:9@u.zaravuzu.net"));
//     }
//   };
#ifndef FERRULE_SRC_CLIENT_TESTS_WIRED_CLIENT_FIXTURE_H
#define FERRULE_SRC_CLIENT_TESTS_WIRED_CLIENT_FIXTURE_H

#include <memory>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wire_sink.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"

namespace ferrule::client::test {

class WiredClientFixture : public testkit::localservice::e2e::ServiceFixture {
 protected:
  using WireClient = testkit::localservice::e2e::WireClient;
  using CancelToken = ferrule::ferrobase::runtime::CancelToken;

  /// A device record of the phone-number device `pn`.
  [[nodiscard]] static ferrule::ferrobase::store::device::Device device_with_pn(std::string_view pn) {
    ferrule::ferrobase::store::device::Device device;
    device.pn = *ferrule::ferrobase::binary::Jid::parse(pn);
    return device;
  }

  /// Builds the client over `device`, logs a wire in to the started
  /// service and attaches it to the client.
  void attach_client(ferrule::ferrobase::store::device::Device device) {
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        std::move(device), std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({.runtime = runtime_,
                              .persistence = persistence_,
                              .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(),
                                                                                           &clock_)});
    auto wire = run(WireClient::connect_xx(service_->chat_url(), service_->tls_ca_pem(), client_keys_,
                                           login_payload(), anchor(), &clock_));
    ASSERT_TRUE(wire) << wire.error();
    wire_ = std::move(*wire);
    wait_for_handshakes(1);
    client_->begin_run();
    client_->attach_connection(std::make_shared<WireSink>(wire_.get()));
    boost::asio::co_spawn(io_, read_loop(wire_.get(), client_, reader_ended_),
                          ferrule::ferrobase::support::log_stray_exception{"wired client reader"});
  }

  void TearDown() override {
    if (client_) client_->disconnect();
    if (wire_) {
      run(wire_->disconnect());
      run([](std::shared_ptr<CancelToken> ended) -> ferrule::ferrobase::support::Task<void> {
        co_await ended->cancelled();
      }(reader_ended_));
    }
    settle();
    ServiceFixture::TearDown();
    pool_.join();
  }

  /// Every stanza goes to the client's waiters; the rest is ignored.
  static ferrule::ferrobase::support::Task<void> read_loop(WireClient* wire, std::shared_ptr<Client> client,
                                                           std::shared_ptr<CancelToken> ended) {
    while (true) {
      auto node = co_await wire->receive_node();
      if (!node) {
        client->connection_ended();
        ended->cancel();
        co_return;
      }
      static_cast<void>(
          client->deliver_response(std::make_shared<const ferrule::ferrobase::binary::Node>(std::move(*node))));
    }
  }

  boost::asio::thread_pool pool_{1};
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<WireClient> wire_;
  std::shared_ptr<CancelToken> reader_ended_ = std::make_shared<CancelToken>(io_.get_executor());
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_WIRED_CLIENT_FIXTURE_H
