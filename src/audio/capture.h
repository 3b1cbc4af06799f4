// capture.h - the samples of a recording as the capture loop collects them:
// a list of segments, each holding samples of one format (rate and channel
// count), shared with the thread that reads them.
//
//   capture::begin_format_segment(shared, block.rate, block.channels);
//   { std::lock_guard lock(shared.mutex); shared.segments.back().samples.append_range(block); }
#ifndef SRC_AUDIO_CAPTURE_H
#define SRC_AUDIO_CAPTURE_H

#include <cstdint>
#include <mutex>
#include <vector>

namespace orvo::audio::capture {

/// Samples of one format, in capture order.
struct FormatSegment {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};
static_assert(sizeof(float) == 4, "a sample is four bytes");

/// What the capture loop shares with its reader; `mutex` guards `segments`.
struct SharedCapture {
  std::mutex mutex;
  std::vector<FormatSegment> segments;
};

/// Makes sure the last segment has the format of the next block: nothing
/// changes when it already has; an empty last segment takes the new format;
/// otherwise a new empty segment of that format is appended. So the list
/// never holds an empty segment followed by another one. Takes the mutex.
void begin_format_segment(SharedCapture& shared, std::uint32_t rate, std::uint16_t channels);

}  // namespace orvo::audio::capture

#endif  // SRC_AUDIO_CAPTURE_H
