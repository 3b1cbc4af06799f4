// recovery_payload.h - decodes the app-state snapshot-recovery payload that
// the primary phone returns to a peer-data request, inflating it first when
// it comes compressed; as a job for the runtime's blocking pool.
//
//   auto [reply, answer] = runtime::make_one_shot<RecoveryPayloadResult>(executor);
//   runtime->submit_blocking([job = RecoveryPayloadJob{payload, compressed, std::move(reply)}]() mutable {
//     decode_recovery_payload(std::move(job));
//   });
//
// Failure texts complete the sentence "Snapshot recovery response ...":
// "carries {} byte(s) after its compressed stream", "is a truncated
// compressed stream", "failed to decompress: {}", "failed to decode: {}".
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_RECOVERY_PAYLOAD_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_RECOVERY_PAYLOAD_H

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"

namespace ferrule::ferroschema {
class SyncdSnapshotRecovery;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::history_sync {

/// Frees a decoded recovery message (its type stays out of this header).
struct RecoveryMessageDeleter {
  void operator()(ferroschema::SyncdSnapshotRecovery* message) const noexcept;
};
/// A decoded snapshot-recovery message.
using RecoveryMessage = std::unique_ptr<ferroschema::SyncdSnapshotRecovery, RecoveryMessageDeleter>;
/// The decoded message, or the failure text.
using RecoveryPayloadResult = std::expected<RecoveryMessage, std::string>;

/// The most bytes a compressed recovery payload may inflate to.
inline constexpr std::size_t kMaxRecoveryPayload = 64 * 1024 * 1024;

/// Everything a recovery-payload job needs, owned by the job.
struct RecoveryPayloadJob {
  binary::Bytes payload;
  bool compressed = false;
  runtime::OneShotSender<RecoveryPayloadResult> reply;
  std::size_t max_inflated = kMaxRecoveryPayload;
};

/// Inflates (when `compressed`) and decodes `payload`. The compressed
/// stream must use the whole payload and inflate to at most `max_inflated`
/// bytes.
[[nodiscard]] RecoveryPayloadResult decode_recovery_bytes(binary::ByteView payload, bool compressed,
                                                          std::size_t max_inflated = kMaxRecoveryPayload);

/// Runs on the blocking pool: decodes the job's payload and sends the
/// message or the failure text on its one-shot. Never throws.
void decode_recovery_payload(RecoveryPayloadJob job) noexcept;

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_RECOVERY_PAYLOAD_H
