// process_history_sync.h - runs one history-sync task to its end.
//
//   co_await process_history_sync_task(client, std::move(task), size_handle);
//
// In order: the blob (the inline payload, else a download from the media
// hosts, bounded in size and time), the scan (in the task below 256 KiB, on
// the blocking pool from there; the inflated size is bounded), what the
// protocol client itself needs of it (own push name, NCT salt, LID/phone-
// number pairs, trusted-contact tokens, message secrets), each awaited until
// stored, then the HistorySync event, and last the "hist_sync" receipt: the
// phone learns that the chunk arrived only once its effects are durable. A
// failure is logged and ends the task; it never reaches the caller. A
// download that failed or a scan job that never finished sends no receipt
// (the phone may offer the chunk again); a blob that does not scan is
// confirmed, as offering it again cannot help.
#ifndef FERRULE_SRC_HISTORY_SYNC_PROCESS_HISTORY_SYNC_H
#define FERRULE_SRC_HISTORY_SYNC_PROCESS_HISTORY_SYNC_H

#include <cstdint>
#include <memory>

#include "ferrule/src/history_sync/history_sync_queue.h"

namespace ferrule::history_sync {

/// The largest size hint handed to a blob download, and the largest blob
/// downloaded: 64 MiB.
inline constexpr std::uint64_t kMaxHistoryBlobLength = 64ULL * 1024 * 1024;

/// The download size hint of a notification: its file length capped at
/// kMaxHistoryBlobLength; 0 without one.
[[nodiscard]] std::uint64_t download_size_hint(const HistorySyncNotice& notice) noexcept;

/// Runs `task` with the settings and services of the client's installed
/// queue (defaults when none is installed). Never fails.
[[nodiscard]] Task<void> process_history_sync_task(ClientPtr client, HistorySyncTask task,
                                                   SyncSizeHandle& size);

/// The same with explicit settings and services.
[[nodiscard]] Task<void> process_history_sync_task(ClientPtr client, HistorySyncTask task,
                                                   SyncSizeHandle& size, const HistorySyncSettings& settings,
                                                   const HistorySyncServices& services);

}  // namespace ferrule::history_sync

#endif  // FERRULE_SRC_HISTORY_SYNC_PROCESS_HISTORY_SYNC_H
