#include "src/audio/capture.h"

namespace orvo::audio::capture {

void begin_format_segment(SharedCapture& shared, std::uint32_t rate, std::uint16_t channels) {
  const std::lock_guard lock(shared.mutex);
  auto& segments = shared.segments;
  if (!segments.empty()) {
    FormatSegment& last = segments.back();
    if (last.rate == rate && last.channels == channels) return;
    if (last.samples.empty()) {
      last.rate = rate;
      last.channels = channels;
      return;
    }
  }
  segments.push_back(FormatSegment{{}, rate, channels});
}

}  // namespace orvo::audio::capture
