#include "ferrule/ferrobase/src/history_sync/recovery_payload.h"

#include <new>
#include <utility>

#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferroschema/proto/app_state_sync.pb.h"
#include "ferrule/ferroschema/src/entry_points.h"
#include "ferrule/ferrobase/support/alloc_guard.h"

namespace ferrule::ferrobase::history_sync {

namespace {

// Inflates the whole payload into the reader's buffer; the inflated bytes
// are the reader's unconsumed output afterwards.
std::expected<void, std::string> inflate_all(binary::InflateReader& reader, std::size_t payload_size) {
  while (!reader.input_finished()) {
    if (auto read = reader.read(); !read) return std::unexpected("failed to decompress: " + read.error().message());
  }
  if (!reader.stream_ended()) return std::unexpected(std::string("is a truncated compressed stream"));
  if (const std::size_t left = payload_size - reader.input_consumed(); left != 0) {
    return std::unexpected("carries " + std::to_string(left) + " byte(s) after its compressed stream");
  }
  return {};
}

RecoveryPayloadResult decode(binary::ByteView bytes) {
  RecoveryMessage message(new ferroschema::SyncdSnapshotRecovery());
  if (auto decoded = ferroschema::decode_syncd_snapshot_recovery(bytes, *message); !decoded) {
    return std::unexpected("failed to decode: " + decoded.error().message());
  }
  return message;
}

RecoveryPayloadResult decode_unguarded(binary::ByteView payload, bool compressed, std::size_t max_inflated) {
  if (!compressed) return decode(payload);
  binary::InflateReader reader(payload, 64 * 1024, 64 * 1024, max_inflated);
  if (auto inflated = inflate_all(reader, payload.size()); !inflated) return std::unexpected(inflated.error());
  return decode(reader.unconsumed());
}

}  // namespace

void RecoveryMessageDeleter::operator()(ferroschema::SyncdSnapshotRecovery* message) const noexcept {
  delete message;
}

RecoveryPayloadResult decode_recovery_bytes(binary::ByteView payload, bool compressed, std::size_t max_inflated) {
  return support::guard_allocation([&] { return decode_unguarded(payload, compressed, max_inflated); },
                                   [] { return std::string("failed to decompress: out of memory"); });
}

void decode_recovery_payload(RecoveryPayloadJob job) noexcept {
  auto result = decode_recovery_bytes(job.payload, job.compressed, job.max_inflated);
  static_cast<void>(job.reply.send(std::move(result)));
}

}  // namespace ferrule::ferrobase::history_sync
