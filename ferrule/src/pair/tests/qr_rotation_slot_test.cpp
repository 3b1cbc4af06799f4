// The slot that stops a running QR rotation.
#include "ferrule/src/pair/qr_rotation_slot.h"

#include <memory>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ferrule/src/pair/qr_rotation.h"
#include "testkit/support/run_task.h"

namespace ferrule::pair {
namespace {

using ferrule::ferrobase::support::Task;

TEST(QrRotationSlot, StopWithoutAControlOnlyTakesTheLockAndCanRepeat) {
  boost::asio::io_context io;
  auto slot = std::make_shared<QrRotationSlot>();
  testkit::support::run_task(io, [](std::shared_ptr<QrRotationSlot> s) -> Task<void> {
    co_await stop_qr_rotation(s);
    co_await stop_qr_rotation(s);
    EXPECT_EQ(co_await s->current(), nullptr);
  }(slot));
}

TEST(QrRotationSlot, StopEndsTheStoredRotationAndKeepsItsControl) {
  boost::asio::io_context io;
  auto slot = std::make_shared<QrRotationSlot>();
  auto control = QrRotationControl::create(io.get_executor());
  testkit::support::run_task(io, [](std::shared_ptr<QrRotationSlot> s, std::shared_ptr<QrRotationControl> c) -> Task<void> {
    co_await s->store(c);
    co_await stop_qr_rotation(s);
    EXPECT_EQ(co_await c->next_signal(), QrRotationControl::Signal::Stop);
    EXPECT_EQ(co_await s->current(), c);
    co_await stop_qr_rotation(s);  // a second stop is harmless
    EXPECT_EQ(co_await c->next_signal(), QrRotationControl::Signal::Stop);
  }(slot, control));
}

TEST(QrRotationSlot, StopKeptTellsWhetherARotationWasThere) {
  boost::asio::io_context io;
  auto slot = std::make_shared<QrRotationSlot>();
  auto control = QrRotationControl::create(io.get_executor());
  testkit::support::run_task(io, [](std::shared_ptr<QrRotationSlot> s, std::shared_ptr<QrRotationControl> c) -> Task<void> {
    const bool before = co_await stop_kept_qr_rotation(s);
    EXPECT_FALSE(before) << "nothing kept yet";
    const bool without_slot = co_await stop_kept_qr_rotation(nullptr);
    EXPECT_FALSE(without_slot);
    co_await s->store(c);
    const bool kept = co_await stop_kept_qr_rotation(s);
    EXPECT_TRUE(kept);
    const auto signal = co_await c->next_signal();
    EXPECT_EQ(signal, QrRotationControl::Signal::Stop);
  }(slot, control));
}

}  // namespace
}  // namespace ferrule::pair
