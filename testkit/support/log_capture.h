// log_capture.h - collects what one module logger writes while it lives.
//
//   LogCapture log("ferrule::flush_scope");
//   ... run the code under test ...
//   EXPECT_THAT(log.lines(), Contains("warn FlushScope timed out ..."));
//
// Each line is "<level> <message>" without its line end; the newest 64
// lines are kept.
#ifndef TESTKIT_SUPPORT_LOG_CAPTURE_H
#define TESTKIT_SUPPORT_LOG_CAPTURE_H

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
template <class Mutex>
class ringbuffer_sink;
}  // namespace sinks
}  // namespace spdlog

namespace testkit::support {

class LogCapture {
 public:
  /// Starts collecting what the logger named `logger_name` writes.
  explicit LogCapture(std::string_view logger_name);
  /// Stops collecting.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// The collected lines, oldest first, without their line ends.
  [[nodiscard]] std::vector<std::string> lines() const;

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink<std::mutex>> sink_;
};

}  // namespace testkit::support

#endif  // TESTKIT_SUPPORT_LOG_CAPTURE_H
