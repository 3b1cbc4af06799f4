// frame_decoder_fuzz.cpp - libFuzzer target for the frame decoder.
//
// The input is cut into chunks (each chunk's length taken from the input
// itself) and fed to one decoder, draining frames after every chunk. Checks
// that the decoder never crashes, that every byte comes out exactly once
// (frames plus prefixes plus what stays buffered), that each frame holds the
// bytes its prefix announced, and that reservation never runs far ahead of
// the bytes actually received.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ferrule/ferrobase/noise/src/framing.h"

namespace {

using ferrule::ferrobase::noise::framing::FrameDecoder;
using ferrule::ferrobase::noise::framing::SharedBytes;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the chunking scheme; the rest is the stream.
  const std::uint8_t scheme = data[0];
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;

  FrameDecoder decoder;
  std::vector<std::uint8_t> reassembled;  // frames re-framed, to compare with the stream
  std::size_t offset = 0;
  std::size_t step = 0;
  while (offset < length) {
    std::size_t chunk = 1 + ((scheme * 131u + step * 17u + stream[offset]) % (scheme & 1 ? 2'048u : 64u));
    if (chunk > length - offset) chunk = length - offset;
    decoder.push(SharedBytes::copy_of({stream + offset, chunk}));
    offset += chunk;
    ++step;
    while (auto frame = decoder.next_frame()) {
      const auto n = frame->size();
      reassembled.push_back(static_cast<std::uint8_t>(n >> 16));
      reassembled.push_back(static_cast<std::uint8_t>(n >> 8));
      reassembled.push_back(static_cast<std::uint8_t>(n));
      reassembled.insert(reassembled.end(), frame->begin(), frame->end());
    }
    if (reassembled.size() + decoder.buffered() != offset) fail("bytes lost or duplicated");
    // Room ahead of the buffered bytes stays bounded by what arrived.
    if (decoder.capacity() > 2 * (decoder.buffered() + 65'536 + 1'024)) fail("reserved far beyond the data");
  }
  for (std::size_t i = 0; i < reassembled.size(); ++i) {
    if (reassembled[i] != stream[i]) fail("frame bytes differ from the stream");
  }
  return 0;
}
