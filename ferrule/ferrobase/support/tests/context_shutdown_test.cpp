#include "ferrule/ferrobase/support/context_shutdown.h"

#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace ferrule::ferrobase::support {
namespace {

struct CountingListener final : ContextShutdownListener {
  int calls = 0;
  void on_context_shutdown() noexcept override { ++calls; }
};

TEST(ContextShutdown, EveryLiveListenerHearsOnceWhenItsContextGoes) {
  auto first = std::make_shared<CountingListener>();
  auto second = std::make_shared<CountingListener>();
  {
    boost::asio::io_context io;
    notify_on_context_shutdown(io.get_executor(), first);
    notify_on_context_shutdown(io.get_executor(), second);
    io.run();
    EXPECT_EQ(first->calls, 0) << "running the context to its end is not a shutdown";
  }
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 1);
}

TEST(ContextShutdown, ListenersThatWentFirstAreNotCalledAndDoNotPileUp) {
  auto kept = std::make_shared<CountingListener>();
  std::weak_ptr<CountingListener> dropped_watch;
  {
    boost::asio::io_context io;
    for (int i = 0; i < 1000; ++i) {
      auto dropped = std::make_shared<CountingListener>();
      notify_on_context_shutdown(io.get_executor(), dropped);
      dropped_watch = dropped;
    }
    notify_on_context_shutdown(io.get_executor(), kept);
  }
  EXPECT_TRUE(dropped_watch.expired());
  EXPECT_EQ(kept->calls, 1);
}

TEST(ContextShutdown, EachContextCallsOnlyItsOwnListeners) {
  auto on_a = std::make_shared<CountingListener>();
  auto on_b = std::make_shared<CountingListener>();
  std::optional<boost::asio::io_context> a(std::in_place), b(std::in_place);
  notify_on_context_shutdown(a->get_executor(), on_a);
  notify_on_context_shutdown(b->get_executor(), on_b);
  a.reset();
  EXPECT_EQ(on_a->calls, 1);
  EXPECT_EQ(on_b->calls, 0);
  b.reset();
  EXPECT_EQ(on_b->calls, 1);
}

}  // namespace
}  // namespace ferrule::ferrobase::support
