// history_sync_task.h - one queued history-sync job and the call that
// queues it.
//
// The primary phone announces each history-sync blob with a notification
// inside an end-to-end message. The receive side turns an admitted
// notification into a HistorySyncTask and queues it:
//
//   auto task = history_sync::make_task(notification, inline_payload, info.id);
//   auto queued = co_await history_sync::enqueue_history_sync(client, std::move(task));
//   if (!queued) log("Failed to enqueue history sync task: {}", queued.error().message());
//
// Queued tasks are run by the client's HistorySyncQueue
// (history_sync_queue.h): each one confirms the notification with a
// "hist_sync" receipt once its effects are durable, obtains the blob (inline
// or downloaded), scans it, applies what the protocol client needs (own push
// name, NCT salt, LID/phone-number pairs, trusted-contact tokens, message
// secrets) and publishes ClientEvent::HistorySync.
//
// The queue is bounded: a full queue makes enqueue_history_sync wait for
// room (the sender is the receive pipeline, so a flood of notifications
// slows the chat it arrives on instead of piling up blobs in memory). A
// closed queue (the client is shutting down) fails at once and gives the
// task back.
#ifndef FERRULE_SRC_HISTORY_SYNC_HISTORY_SYNC_TASK_H
#define FERRULE_SRC_HISTORY_SYNC_HISTORY_SYNC_TASK_H

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferroschema {
class HistorySyncNotification;
}  // namespace ferrule::ferroschema
namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::history_sync {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::SharedBytes;

/// The history-sync types, numbered as the notification numbers them.
enum class HistorySyncType : std::uint8_t {
  InitialBootstrap = 0,
  InitialStatusV3 = 1,
  Full = 2,
  Recent = 3,
  PushName = 4,
  NonBlockingData = 5,
  OnDemand = 6,
  NoHistory = 7,
  MessageAccessStatus = 8,
};

/// "INITIAL_BOOTSTRAP", ..., "MESSAGE_ACCESS_STATUS"; "UNKNOWN" for a value
/// outside the table.
[[nodiscard]] std::string_view sync_type_name(HistorySyncType type) noexcept;
/// An optional type as logs print it: "Some(FULL)" or "None".
[[nodiscard]] std::string sync_type_debug(std::optional<HistorySyncType> type);
/// The wire value as a type; none for a value outside the table.
[[nodiscard]] std::optional<HistorySyncType> sync_type_from_wire(std::int64_t value) noexcept;

/// The fields of a history-sync notification that the task reads (copied
/// out of the decoded protobuf so that this header stays light).
struct HistorySyncNotice {
  std::optional<std::string> direct_path;
  std::optional<Bytes> media_key;
  std::optional<Bytes> file_enc_sha256;
  std::optional<Bytes> file_sha256;
  std::optional<std::uint64_t> file_length;
  std::optional<HistorySyncType> sync_type;
  std::optional<std::uint32_t> chunk_order;
  std::optional<std::uint32_t> progress;
  std::optional<std::string> peer_data_request_session_id;
};

/// One queued history-sync job.
struct HistorySyncTask {
  HistorySyncNotice notification;
  /// The blob when the notification carried it inline (shared with the
  /// decrypted plaintext, not copied); none otherwise.
  std::optional<SharedBytes> inline_payload;
  /// The id of the message that carried the notification.
  std::string message_id;
};

/// A task from a decoded notification. `inline_payload` is the notification's
/// initial_hist_bootstrap_inline_payload as the plaintext decode cut it out
/// (a shared slice); when it is none and the notification still holds an
/// inline payload, that payload is copied once.
[[nodiscard]] HistorySyncTask make_task(const ferrule::ferroschema::HistorySyncNotification& notification,
                                        std::optional<SharedBytes> inline_payload, std::string message_id);

/// What the admission policy is asked about a notification.
struct HistorySyncAdmissionSummary {
  std::string message_id;
  std::optional<std::uint64_t> file_length;
  /// The inline payload's length when there is one.
  std::optional<std::uint64_t> inline_payload_length;
  std::optional<HistorySyncType> sync_type;
  std::optional<std::uint32_t> chunk_order;
  std::optional<std::uint32_t> progress;
};

/// The summary of `task` for the admission policy.
[[nodiscard]] HistorySyncAdmissionSummary admission_summary(const HistorySyncTask& task);

/// Returns true to reject a notification (it is then confirmed and dropped).
using HistorySyncAdmissionPolicy = std::function<bool(const HistorySyncAdmissionSummary&)>;

/// Why a task was not queued: the queue is closed (the client is shutting
/// down). The task comes back.
struct HistorySyncEnqueueError {
  HistorySyncTask task;
  [[nodiscard]] std::string message() const;
};

/// Queues `task` on the client's history-sync queue, accounting the inline
/// payload's length (0 without one) in the queue's size counter until the
/// task ends. A client without a queue gets one with the default settings
/// and services. Waits while the queue is full; fails only when it is
/// closed.
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, HistorySyncEnqueueError>>
enqueue_history_sync(std::shared_ptr<ferrule::client::Client> client, HistorySyncTask task);

/// The client's skip-history-sync setting: every notification is confirmed
/// and dropped. False without an installed queue.
[[nodiscard]] bool skip_history_sync(const ferrule::client::Client& client);

/// The client's admission policy; empty when none is set (or no queue).
[[nodiscard]] HistorySyncAdmissionPolicy admission_policy(const ferrule::client::Client& client);

}  // namespace ferrule::history_sync

#endif  // FERRULE_SRC_HISTORY_SYNC_HISTORY_SYNC_TASK_H
