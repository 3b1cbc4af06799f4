// node_decoder_fuzz.cpp - libFuzzer target for the binary node decoder.
//
// The input is a received frame (format byte first). Checks that decoding
// never crashes, that the node stream and the whole-node decoder agree on
// uncompressed frames, and that whatever decodes re-encodes to bytes that
// decode again and re-encode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"

namespace {

using namespace ferrobase_binary;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Walks the whole tree with next()/leave(), entering every node.
BinaryResult<void> walk(NodeStream& stream) {
  while (true) {
    auto header = stream.next();
    if (!header) return std::unexpected(std::move(header).error());
    if (!*header) {
      if (stream.depth() == 0) return stream.finish();
      if (auto left = stream.leave(); !left) return left;
      continue;
    }
  }
}

void check_round_trip(const NodeRef& node) {
  const Node owned = node.to_owned();
  auto first = encoder::marshal(owned);
  if (!first) fail("a decoded node does not encode");
  auto again = unmarshal_ref(ByteView(*first).subspan(1));
  if (!again) fail("encoder output does not decode");
  auto second = encoder::marshal(again->to_owned());
  if (!second) fail("a re-decoded node does not encode");
  auto third = unmarshal_ref(ByteView(*second).subspan(1));
  if (!third) fail("second encoding does not decode");
  auto fourth = encoder::marshal(third->to_owned());
  if (!fourth || *fourth != *second) fail("encoding is not stable after one round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SharedBytes frame = SharedBytes::copy_of(ByteView(data, size));

  auto payload = unpack_frame(frame);
  std::optional<bool> whole_ok;
  if (payload) {
    auto node = unmarshal_ref(*payload);
    whole_ok = node.has_value();
    if (node) check_round_trip(*node);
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
