// node_decoder_fuzz.cpp - libFuzzer target for the binary node decoder.
//
// The input is a received frame (format byte first). Checks that decoding
// never crashes or throws, that the node stream and the whole-node decoder
// agree on uncompressed frames, and that whatever decodes keeps the codec's
// round-trip promise. That promise is written down, and checked, in
// ferrule/ferrobase/binary/tests/round_trip_check.h: a decoded node always
// re-encodes into a frame the decoder accepts, and reads back with the same
// shape and the same texts, except that a text the encoder writes as a JID
// reads back as that JID's text form (which may drop an agent or a device) and
// a JID value in a form the encoder does not write loses its device, and an
// empty child list reads back as no content. Repeated round trips are not
// promised to be stable: the text form can lose one more agent suffix each
// time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/binary/tests/round_trip_check.h"
#include "ferrule/ferrobase/support/try.h"

namespace {

using namespace ferrule::ferrobase::binary;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// Walks the whole tree with next()/leave(), entering every node.
[[nodiscard]] BinaryResult<void> walk(NodeStream& stream) {
  while (true) {
    ORVO_TRY(header, stream.next());
    if (!header) {
      if (stream.depth() == 0) return stream.finish();
      if (auto left = stream.leave(); !left) return left;
      continue;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SharedBytes frame = SharedBytes::copy_of(ByteView(data, size));

  auto payload = unpack_frame(frame);
  std::optional<bool> whole_ok;
  if (payload) {
    auto node = unmarshal_ref(*payload);
    whole_ok = node.has_value();
    if (node) {
      const std::string broken = testing::check_round_trip(*node);
      if (!broken.empty()) fail(broken);
    }
  }

  if (auto stream = NodeStream::create(frame)) {
    const bool stream_ok = walk(*stream).has_value();
    const bool compressed = size > 0 && (data[0] & 0x02) != 0;
    if (!compressed && whole_ok && stream_ok != *whole_ok) fail("node stream and decoder disagree");
  }
  if (auto stream = NodeStream::create(frame)) {
    if (auto root = stream->next_subtree(); root && *root) (void)stream->finish();
  }
  if (auto stream = NodeStream::create(frame)) {
    if (auto root = stream->next(); root && *root) (void)std::move(*stream).into_decompressed();
  }
  return 0;
}
