// test_run.h - assertions for test coroutines, waiting on events with a
// safety time-out, and capturing log lines (test use only). Coroutines are
// run with testkit::support::run_task.
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_RUN_H
#define FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_RUN_H

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"

/// ASSERT_TRUE for coroutine bodies (gtest's ASSERT_* use `return`).
#define ORVO_CO_ASSERT(cond)                     \
  if (!(cond)) {                                 \
    ADD_FAILURE() << "assertion failed: " #cond; \
    co_return;                                   \
  }

/// Asserts that an expected holds a value; otherwise fails with its error's
/// text and leaves the coroutine.
#define ORVO_CO_ASSERT_OK(result)                                         \
  if (!(result).has_value()) {                                            \
    ADD_FAILURE() << #result " holds an error: "                          \
                  << ::ferrule::transports::websocket::testing::error_text((result).error()); \
    co_return;                                                            \
  }

namespace ferrule::transports::websocket::testing {

/// The text of an error: itself when it is text, else its message()
/// function or its message field.
template <class Error>
[[nodiscard]] std::string error_text(const Error& error) {
  if constexpr (std::is_convertible_v<const Error&, std::string>) {
    return error;
  } else if constexpr (requires { error.message(); }) {
    return error.message();
  } else {
    return error.message;
  }
}

/// Generous safety limit of one test's wait for an event.
inline constexpr std::chrono::seconds kSafetyLimit{20};

/// Sleeps on the current coroutine's executor (for benchmarks and for a
/// caller's own time limit; tests wait on events with wait_until).
[[nodiscard]] ferrule::ferrobase::support::Task<void> sleep_for(std::chrono::milliseconds duration);

/// Waits until `condition` holds, checking it every millisecond or two on
/// the current executor; false when it still does not hold after `limit`.
[[nodiscard]] ferrule::ferrobase::support::Task<bool> wait_until(std::function<bool()> condition,
                                                     std::chrono::milliseconds limit = kSafetyLimit);

/// Collects the messages of one named logger while it lives.
class LogCapture {
 public:
  explicit LogCapture(const std::string& name);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Messages as "level: text".
  [[nodiscard]] std::vector<std::string> lines() const;
  /// How many messages equal `line`.
  [[nodiscard]] int count(const std::string& line) const;
  /// How many messages start with `prefix`.
  [[nodiscard]] int count_prefix(const std::string& prefix) const;

 private:
  struct Lines;
  std::string name_;
  std::shared_ptr<Lines> lines_;
};

}  // namespace ferrule::transports::websocket::testing

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_TEST_RUN_H
