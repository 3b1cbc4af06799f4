// deflate_bytes.h - zlib streams and compressed frames written in tests.
#ifndef FERRULE_FERROBASE_BINARY_TESTS_DEFLATE_BYTES_H
#define FERRULE_FERROBASE_BINARY_TESTS_DEFLATE_BYTES_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferrobase::binary::testing {

struct DeflateOptions {
  /// End the stream (false: flush without the end of stream and trailer).
  bool finish = true;
  /// A preset dictionary the stream asks for.
  ByteView dictionary = {};
};

/// `input` as one zlib stream at the best compression.
inline Bytes deflate_bytes(ByteView input, DeflateOptions options = {}) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_BEST_COMPRESSION), Z_OK);
  if (!options.dictionary.empty()) {
    deflateSetDictionary(&zs, options.dictionary.data(), static_cast<uInt>(options.dictionary.size()));
  }
  Bytes out(deflateBound(&zs, input.size()) + 16);
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_NE(deflate(&zs, options.finish ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

/// A frame: the format byte, then `body`.
inline SharedBytes frame_of(std::uint8_t format, const Bytes& body) {
  Bytes out{format};
  out.insert(out.end(), body.begin(), body.end());
  return SharedBytes(std::move(out));
}

}  // namespace ferrule::ferrobase::binary::testing

#endif  // FERRULE_FERROBASE_BINARY_TESTS_DEFLATE_BYTES_H
