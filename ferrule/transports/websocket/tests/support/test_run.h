// test_run.h - runs a test coroutine on a fresh io_context (test use only).
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_RUN_H
#define FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_RUN_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/spawn.h"

/// ASSERT_TRUE for coroutine bodies (gtest's ASSERT_* use `return`).
#define ORVO_CO_ASSERT(cond)                          \
  if (!(cond)) {                                      \
    ADD_FAILURE() << "assertion failed: " #cond;      \
    co_return;                                        \
  }

namespace ferrule_websocket::testing {

/// Runs `body` on `io` until it ends, or fails the test after `limit`.
template <class Body>
bool run_on(boost::asio::io_context& io, Body body, std::chrono::seconds limit = std::chrono::seconds(30)) {
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await body();
        done = true;
        io.stop();
      },
      ferrule_support::log_stray_exception{"test-body"});
  io.run_for(limit);
  return done;
}

/// Sleeps on the current coroutine's executor.
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

/// Collects the messages of one named logger.
class LogCapture {
 public:
  explicit LogCapture(const std::string& name) : name_(name) {
    sink_ = std::make_shared<Sink>();
    spdlog::drop(name);
    auto logger = std::make_shared<spdlog::logger>(name, sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(name_); }

  /// Messages as "level: text".
  [[nodiscard]] std::vector<std::string> lines() const {
    const std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  [[nodiscard]] int count(const std::string& line) const {
    int n = 0;
    for (const auto& l : lines()) n += l == line ? 1 : 0;
    return n;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      const std::lock_guard lock(lines_mutex);
      lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + ": " +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
    mutable std::mutex lines_mutex;
    std::vector<std::string> lines;
  };
  std::string name_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace ferrule_websocket::testing

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_RUN_H
