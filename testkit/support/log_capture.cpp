#include "testkit/support/log_capture.h"

#include <algorithm>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "ferrule/ferrobase/support/logger.h"

namespace testkit::support {

LogCapture::LogCapture(std::string_view logger_name)
    : logger_(ferrule::ferrobase::support::logger_for(logger_name)),
      sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
  sink_->set_pattern("%l %v");
  logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() { std::erase(logger_->sinks(), std::static_pointer_cast<spdlog::sinks::sink>(sink_)); }

std::vector<std::string> LogCapture::lines() const {
  auto lines = sink_->last_formatted();
  for (auto& line : lines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  }
  return lines;
}

}  // namespace testkit::support
