#include "ferrule/transports/websocket/tests/support/test_run.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace ferrule::transports::websocket::testing {

ferrule::ferrobase::support::Task<void> sleep_for(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

ferrule::ferrobase::support::Task<bool> wait_until(std::function<bool()> condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return true;
}

struct LogCapture::Lines : spdlog::sinks::base_sink<std::mutex> {
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::lock_guard lock(lines_mutex);
    lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + ": " +
                    std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
  mutable std::mutex lines_mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture(const std::string& name) : name_(name), lines_(std::make_shared<Lines>()) {
  spdlog::drop(name);
  auto logger = std::make_shared<spdlog::logger>(name, lines_);
  logger->set_level(spdlog::level::trace);
  spdlog::register_logger(logger);
}

LogCapture::~LogCapture() { spdlog::drop(name_); }

std::vector<std::string> LogCapture::lines() const {
  const std::lock_guard lock(lines_->lines_mutex);
  return lines_->lines;
}

int LogCapture::count(const std::string& line) const {
  int n = 0;
  for (const auto& l : lines()) n += l == line ? 1 : 0;
  return n;
}

int LogCapture::count_prefix(const std::string& prefix) const {
  int n = 0;
  for (const auto& l : lines()) n += l.starts_with(prefix) ? 1 : 0;
  return n;
}

}  // namespace ferrule::transports::websocket::testing
