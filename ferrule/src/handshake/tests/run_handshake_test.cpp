// The handshake runner over transports that misbehave in ways the local
// test service cannot: a write that never completes.
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/transport/event_channel.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/handshake/run_handshake.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "testkit/support/run_task.h"

namespace ferrule::handshake {
namespace {

using namespace std::chrono_literals;
namespace transport = ferrule::ferrobase::transport;
using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::support::ManualClock;
using ferrule::ferrobase::support::Task;
using HandshakeResult = std::expected<HandshakeOutcome, HandshakeError>;

/// A transport whose writes never complete (the peer stopped reading).
class StalledTransport final : public transport::Transport {
 public:
  explicit StalledTransport(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  Task<std::expected<void, transport::TransportError>> send(SharedBytes) override {
    ++sends;
    (void)co_await clock_->wait_for(std::chrono::hours(24 * 365));
    co_return std::unexpected(transport::TransportError{"cancelled"});
  }
  Task<void> disconnect() override { co_return; }
  int sends = 0;

 private:
  std::shared_ptr<ManualClock> clock_;
};

Task<void> keep(Task<HandshakeResult> task, std::shared_ptr<std::optional<HandshakeResult>> out) {
  out->emplace(co_await std::move(task));
}

TEST(RunHandshake, AWriteThatNeverCompletesTimesOutAfterTwentySeconds) {
  asio::io_context io;
  auto clock = std::make_shared<ManualClock>();
  ferrule::ferrobase::libsignal::core::OsRandom random;
  auto persistence = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
      nullptr, ferrule::ferrobase::store::device::Device::create(random, *clock), clock);
  auto channel = testkit::support::run_task(io, transport::make_event_channel(transport::kEventCapacity));
  auto stalled = std::make_shared<StalledTransport>(clock);
  HandshakeInput input{stalled, std::move(channel.second), persistence,
                       std::make_shared<ResumeFailures>(0), clock, {}};

  auto result = std::make_shared<std::optional<HandshakeResult>>();
  asio::co_spawn(io, keep(run_handshake(std::move(input)), result),
                 ferrule::ferrobase::support::log_stray_exception{"stalled handshake"});
  const auto settle = [&io] {
    io.restart();
    io.poll();
  };
  settle();
  ASSERT_EQ(stalled->sends, 1);
  clock->advance(20s - 1ns, settle);
  EXPECT_FALSE(*result);
  clock->advance(1ns, settle);
  ASSERT_TRUE(*result);
  ASSERT_FALSE(**result);
  EXPECT_EQ((**result).error().kind(), HandshakeError::Kind::Timeout);
}

}  // namespace
}  // namespace ferrule::handshake
