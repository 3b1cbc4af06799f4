// scan_job.h - the history-sync blob scan as a job for the runtime's
// blocking pool, for blobs too large to scan on the caller's task.
//
//   auto [reply, answer] = runtime::make_one_shot<ScanJobResult>(executor);
//   runtime->submit_blocking([job = HistoryScanJob{std::move(sink), own_user, blob, std::move(reply)}]() mutable {
//     run_scan_job(std::move(job));
//   });
//   co_await answer.wait();
//   auto result = answer.take();   // none: the job was dropped unrun
//
// The job owns everything it uses and sends exactly one result.
#ifndef FERRULE_FERROBASE_SRC_HISTORY_SYNC_SCAN_JOB_H
#define FERRULE_FERROBASE_SRC_HISTORY_SYNC_SCAN_JOB_H

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/history_sync/scan_blob.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"

namespace ferrule::ferrobase::history_sync {

/// Compressed blobs of at least this many bytes are scanned as a job on the
/// blocking pool; smaller ones on the caller's task.
inline constexpr std::size_t kBlockingScanThreshold = 256 * 1024;

/// What a scan job sends back: the scan's outcome (the blob handed back
/// inside a summary) and the secrets the sink collected, which it keeps
/// even when the scan failed.
struct ScanJobResult {
  std::expected<HistorySyncSummary, HistorySyncError> summary;
  std::vector<SecretEntry> entries;
};

/// Everything a scan job needs, owned by the job.
struct HistoryScanJob {
  HistoryMsgSecretSink sink;
  std::optional<std::string> own_user;  ///< user part of the account's phone-number JID
  binary::SharedBytes blob;             ///< the compressed blob
  runtime::OneShotSender<ScanJobResult> reply;
  ScanLimits limits{};
};

/// Runs on the blocking pool: scans the blob, takes the sink's entries and
/// sends both on the job's one-shot. Never throws.
void run_scan_job(HistoryScanJob job) noexcept;

}  // namespace ferrule::ferrobase::history_sync

#endif  // FERRULE_FERROBASE_SRC_HISTORY_SYNC_SCAN_JOB_H
