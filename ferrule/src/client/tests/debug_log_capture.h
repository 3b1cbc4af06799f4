// debug_log_capture.h - a LogCapture that also lowers its logger to the
// debug level while it lives, so tests can assert debug lines (test use).
#ifndef FERRULE_SRC_CLIENT_TESTS_DEBUG_LOG_CAPTURE_H
#define FERRULE_SRC_CLIENT_TESTS_DEBUG_LOG_CAPTURE_H

#include <string_view>

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::test {

class DebugLogCapture : public testkit::support::LogCapture {
 public:
  explicit DebugLogCapture(std::string_view logger_name)
      : LogCapture(logger_name),
        logger_(ferrule::ferrobase::support::logger_for(logger_name)),
        old_level_(logger_->level()) {
    logger_->set_level(spdlog::level::debug);
  }
  ~DebugLogCapture() { logger_->set_level(old_level_); }
  DebugLogCapture(const DebugLogCapture&) = delete;
  DebugLogCapture& operator=(const DebugLogCapture&) = delete;

 private:
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_level_;
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_DEBUG_LOG_CAPTURE_H
