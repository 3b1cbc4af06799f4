#include "ferrule/src/history_sync/history_sync_task.h"

#include <array>
#include <utility>

#include "ferrule/ferroschema/proto/protocol.pb.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/history_sync/history_sync_queue.h"

namespace ferrule::history_sync {
namespace {

constexpr std::array<std::string_view, 9> kTypeNames = {
    "INITIAL_BOOTSTRAP",
    "INITIAL_STATUS_V3",
    "FULL",
    "RECENT",
    "PUSH_NAME",
    "NON_BLOCKING_DATA",
    "ON_DEMAND",
    "NO_HISTORY",
    "MESSAGE_ACCESS_STATUS",
};

Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

}  // namespace

std::string_view sync_type_name(HistorySyncType type) noexcept {
  const auto index = static_cast<std::size_t>(type);
  return index < kTypeNames.size() ? kTypeNames[index] : std::string_view("UNKNOWN");
}

std::string sync_type_debug(std::optional<HistorySyncType> type) {
  if (!type) return "None";
  std::string out = "Some(";
  out += sync_type_name(*type);
  out += ')';
  return out;
}

std::optional<HistorySyncType> sync_type_from_wire(std::int64_t value) noexcept {
  if (value < 0 || value >= static_cast<std::int64_t>(kTypeNames.size())) return std::nullopt;
  return static_cast<HistorySyncType>(value);
}

HistorySyncTask make_task(const ferrule::ferroschema::HistorySyncNotification& notification,
                          std::optional<SharedBytes> inline_payload, std::string message_id) {
  HistorySyncTask task;
  auto& notice = task.notification;
  if (notification.has_direct_path()) notice.direct_path = notification.direct_path();
  if (notification.has_media_key()) notice.media_key = bytes_of(notification.media_key());
  if (notification.has_file_enc_sha256()) notice.file_enc_sha256 = bytes_of(notification.file_enc_sha256());
  if (notification.has_file_sha256()) notice.file_sha256 = bytes_of(notification.file_sha256());
  if (notification.has_file_length()) notice.file_length = notification.file_length();
  if (notification.has_sync_type()) notice.sync_type = sync_type_from_wire(notification.sync_type());
  if (notification.has_chunk_order()) notice.chunk_order = notification.chunk_order();
  if (notification.has_progress()) notice.progress = notification.progress();
  if (notification.has_peer_data_request_session_id()) {
    notice.peer_data_request_session_id = notification.peer_data_request_session_id();
  }
  if (inline_payload) {
    task.inline_payload = std::move(inline_payload);
  } else if (notification.has_initial_hist_bootstrap_inline_payload()) {
    const auto& payload = notification.initial_hist_bootstrap_inline_payload();
    task.inline_payload = SharedBytes(bytes_of(payload));
  }
  task.message_id = std::move(message_id);
  return task;
}

HistorySyncAdmissionSummary admission_summary(const HistorySyncTask& task) {
  HistorySyncAdmissionSummary summary;
  summary.message_id = task.message_id;
  summary.file_length = task.notification.file_length;
  if (task.inline_payload) summary.inline_payload_length = task.inline_payload->size();
  summary.sync_type = task.notification.sync_type;
  summary.chunk_order = task.notification.chunk_order;
  summary.progress = task.notification.progress;
  return summary;
}

std::string HistorySyncEnqueueError::message() const {
  return "history sync queue is closed";
}

ferrule::ferrobase::support::Task<std::expected<void, HistorySyncEnqueueError>> enqueue_history_sync(
    std::shared_ptr<ferrule::client::Client> client, HistorySyncTask task) {
  if (!client) co_return std::unexpected(HistorySyncEnqueueError{std::move(task)});
  auto queue = client->history_sync_queue();
  if (!queue) {
    // A client built without one gets the default queue on first use (the
    // client's builder normally installs one with the account's settings).
    static_cast<void>(client->install_history_sync_queue(HistorySyncQueue::create({}, default_services())));
    queue = client->history_sync_queue();
  }
  auto size = queue->size_counter()->acquire(task.inline_payload ? task.inline_payload->size() : 0);
  auto queued = queue->enqueue(std::move(client), std::move(task), std::move(size));
  co_return co_await std::move(queued);
}

bool skip_history_sync(const ferrule::client::Client& client) {
  const auto queue = client.history_sync_queue();
  return queue && queue->settings().skip_history_sync;
}

HistorySyncAdmissionPolicy admission_policy(const ferrule::client::Client& client) {
  const auto queue = client.history_sync_queue();
  return queue ? queue->settings().admission_policy : HistorySyncAdmissionPolicy{};
}

}  // namespace ferrule::history_sync
