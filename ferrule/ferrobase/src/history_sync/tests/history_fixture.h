// history_fixture.h - builds history-sync blobs for the tests: protobuf
// records through the generated schema, hand-written wire bytes for the
// malformed cases, and zlib streams.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_TESTS_HISTORY_FIXTURE_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_TESTS_HISTORY_FIXTURE_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/history_sync/history_sync_error.h"

namespace ferrule::ferrobase::history_sync::testing {

using binary::Bytes;
using binary::JidServer;

/// `user@<server's domain>`, with ":device" when device is not 0.
inline std::string jid_text(std::string_view user, JidServer server, std::uint16_t device = 0) {
  std::string text(user);
  if (device != 0) text += ":" + std::to_string(device);
  text += "@";
  text += binary::jid::server_text(server);
  return text;
}

/// Protobuf wire bytes written by hand (for shapes the schema cannot write).
inline std::string varint(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}
inline std::string tag(std::uint32_t field, std::uint32_t wire_type) { return varint((std::uint64_t{field} << 3) | wire_type); }
inline std::string len_field(std::uint32_t field, std::string_view value) {
  return tag(field, 2) + varint(value.size()) + std::string(value);
}
inline std::string varint_field(std::uint32_t field, std::uint64_t value) { return tag(field, 0) + varint(value); }
/// A varint of 11 bytes: too long for any protobuf reader.
inline std::string overlong_varint() { return std::string(10, '\x80') + std::string(1, '\x01'); }

/// `input` as one zlib stream; without `finish` the stream lacks its end.
inline Bytes deflate_text(std::string_view input, bool finish = true) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_BEST_COMPRESSION), Z_OK);
  Bytes out(deflateBound(&zs, input.size()) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_NE(deflate(&zs, finish ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
inline binary::SharedBytes blob_of(std::string_view input, bool finish = true) {
  return binary::SharedBytes(deflate_text(input, finish));
}

/// The text inside a history-sync error (the walker's or the inflater's).
inline std::string error_text(const HistorySyncError& error) {
  if (const auto* malformed = std::get_if<HistorySyncError::MalformedProtobuf>(&error.payload())) {
    return malformed->text;
  }
  if (const auto* inflate = std::get_if<HistorySyncError::DecompressionError>(&error.payload())) {
    return inflate->error.message();
  }
  return error.message();
}

/// A 32-byte secret whose bytes all equal `fill`.
inline std::string secret_of(char fill, std::size_t size = 32) { return std::string(size, fill); }

}  // namespace ferrule::ferrobase::history_sync::testing

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_TESTS_HISTORY_FIXTURE_H
