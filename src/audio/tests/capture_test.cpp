#include "src/audio/capture.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvo::audio::capture {
namespace {

struct Format {
  std::uint32_t rate;
  std::uint16_t channels;
  std::size_t samples;
  friend bool operator==(const Format&, const Format&) = default;
};

/// Each segment's format and sample count.
std::vector<Format> formats_of(SharedCapture& shared) {
  const std::lock_guard lock(shared.mutex);
  std::vector<Format> formats;
  for (const auto& segment : shared.segments) formats.push_back({segment.rate, segment.channels, segment.samples.size()});
  return formats;
}

void append_samples(SharedCapture& shared, std::size_t count) {
  const std::lock_guard lock(shared.mutex);
  shared.segments.back().samples.insert(shared.segments.back().samples.end(), count, 0.5F);
}

TEST(BeginFormatSegment, TheSameFormatTwiceKeepsOneSegment) {
  SharedCapture shared;
  begin_format_segment(shared, 48000, 2);
  append_samples(shared, 4);
  begin_format_segment(shared, 48000, 2);
  append_samples(shared, 4);
  EXPECT_EQ(formats_of(shared), (std::vector<Format>{{48000, 2, 8}}));
}

TEST(BeginFormatSegment, AChangeBeforeAnySampleRetagsTheEmptySegment) {
  SharedCapture shared;
  begin_format_segment(shared, 48000, 2);
  begin_format_segment(shared, 44100, 2);
  begin_format_segment(shared, 44100, 1);
  EXPECT_EQ(formats_of(shared), (std::vector<Format>{{44100, 1, 0}}));
}

TEST(BeginFormatSegment, AChangeAfterSamplesStartsANewSegmentEachTime) {
  SharedCapture shared;
  begin_format_segment(shared, 48000, 2);
  append_samples(shared, 3);
  begin_format_segment(shared, 16000, 1);
  append_samples(shared, 2);
  begin_format_segment(shared, 48000, 2);  // back to the first format: a third segment
  EXPECT_EQ(formats_of(shared), (std::vector<Format>{{48000, 2, 3}, {16000, 1, 2}, {48000, 2, 0}}));
}

TEST(BeginFormatSegment, EitherNumberAloneIsAChange) {
  SharedCapture shared;
  begin_format_segment(shared, 48000, 2);
  append_samples(shared, 1);
  begin_format_segment(shared, 48000, 1);
  append_samples(shared, 1);
  begin_format_segment(shared, 24000, 1);
  EXPECT_EQ(formats_of(shared), (std::vector<Format>{{48000, 2, 1}, {48000, 1, 1}, {24000, 1, 0}}));
}

TEST(BeginFormatSegment, AReaderOnAnotherThreadSharesTheListUnderTheMutex) {
  SharedCapture shared;
  std::thread capture([&] {
    for (int block = 0; block < 200; ++block) {
      begin_format_segment(shared, block % 2 == 0 ? 48000 : 16000, 1);
      append_samples(shared, 1);
    }
  });
  for (int read = 0; read < 200; ++read) {
    for (const auto& format : formats_of(shared)) EXPECT_NE(format.rate, 0U);
  }
  capture.join();
  EXPECT_EQ(formats_of(shared).size(), 200U);
}

}  // namespace
}  // namespace orvo::audio::capture
