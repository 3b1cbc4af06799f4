// service_fixture.h - a local service on a fresh io_context with a manual
// clock, and what the tests of this folder share (test use only).
#ifndef TESTKIT_LOCALSERVICE_TESTS_SUPPORT_SERVICE_FIXTURE_H
#define TESTKIT_LOCALSERVICE_TESTS_SUPPORT_SERVICE_FIXTURE_H

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/noise/src/cert_chain.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferroschema/src/login_payload.h"
#include "testkit/localservice/local_service.h"
#include "testkit/support/run_task.h"

namespace testkit::localservice::e2e {

class ServiceFixture : public ::testing::Test {
 protected:
  /// Stops the service and lets every connection wind down on the context
  /// before it is destroyed: the tasks of a connection must end on their
  /// executor, not be torn down with it.
  void TearDown() override {
    service_.reset();
    for (int round = 0; round < 1000; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }

  /// Starts the service with `options` (the fixture's clock unless set).
  void start_service(LocalServiceOptions options = {}) {
    if (options.clock == nullptr) options.clock = &clock_;
    auto started = LocalService::start(io_.get_executor(), std::move(options));
    ASSERT_TRUE(started) << started.error().message();
    service_ = std::move(*started);
  }

  template <class T>
  T run(ferrule::ferrobase::support::Task<T> task) {
    return testkit::support::run_task(io_, std::move(task));
  }
  void run(ferrule::ferrobase::support::Task<void> task) { testkit::support::run_task(io_, std::move(task)); }

  /// Runs the context in short slices until `done` holds; false when it
  /// still does not after `limit`. Network I/O needs real time; the limit
  /// only guards against a hang.
  template <class Predicate>
  bool spin_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  /// Runs what is ready on the context until nothing is left (at most 200
  /// rounds: a task that keeps rescheduling itself cannot hang the test).
  void settle() {
    for (int round = 0; round < 200; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }

  /// Moves the fixture's clock, letting the woken tasks run at each step.
  void advance(std::chrono::steady_clock::duration duration) {
    clock_.advance(duration, [this] { settle(); });
    settle();
  }

  /// Waits until the service has received a stanza that `match` accepts,
  /// looking from journal entry `from` on.
  void wait_received(const Match& match, std::size_t from = 0) {
    const auto entry = run(service_->journal().wait_for(match, from));
    ASSERT_TRUE(entry) << entry.error().message();
  }

  /// Waits until the service has completed `count` handshakes in all: a
  /// client's handshake ends when it has sent its last message, the
  /// service's when it has read it.
  void wait_for_handshakes(std::size_t count) {
    std::size_t from = 0;
    for (std::size_t done = 0; done < count; ++done) {
      const auto entry = run(service_->journal().wait_for_kind(EntryKind::HandshakeDone, from));
      ASSERT_TRUE(entry) << entry.error().message();
      from = entry->index + 1;
    }
  }

  /// The anchor a client under test trusts: the service's test root.
  [[nodiscard]] ferrule::ferrobase::noise::TrustAnchor anchor() const {
    return ferrule::ferrobase::noise::TrustAnchor{service_->noise_root_key(), service_->noise_root_serial()};
  }

  /// A linked device's login payload for phone number 15551230001, device 3.
  [[nodiscard]] static ferrule::ferrobase::noise::Bytes login_payload() {
    ferrule::ferroschema::LoginDevice device;
    device.phone_user = "15551230001";
    device.device = 3;
    const auto encoded = ferrule::ferroschema::encode_login_payload(device);
    return ferrule::ferrobase::noise::Bytes(encoded.begin(), encoded.end());
  }

  asio::io_context io_;
  ferrule::ferrobase::support::ManualClock clock_;  // destroyed before io_
  const ferrule::ferrobase::noise::NoiseKeyPair client_keys_ = ferrule::ferrobase::noise::generate_keypair();
  std::unique_ptr<LocalService> service_;
};

}  // namespace testkit::localservice::e2e

#endif  // TESTKIT_LOCALSERVICE_TESTS_SUPPORT_SERVICE_FIXTURE_H
