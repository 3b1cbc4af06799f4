// history_sync_queue.h - the client's queue of history-sync tasks, with
// its settings and the services a task calls.
//
//   auto queue = HistorySyncQueue::create(runtime, {.skip_history_sync = false}, default_services());
//   client->install_history_sync_queue(queue);
//   ...
//   queue->close();   // at teardown: waiting senders are released
//
// The queue admits at most `capacity` tasks at a time (queued or running);
// a sender waits for room, in order. Each admitted task runs as a task of
// the client's runtime (process_history_sync_task) holding its slot and its
// size handle until it ends.
#ifndef FERRULE_SRC_HISTORY_SYNC_HISTORY_SYNC_QUEUE_H
#define FERRULE_SRC_HISTORY_SYNC_HISTORY_SYNC_QUEUE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"
#include "ferrule/ferrobase/src/history_sync/scan_blob.h"
#include "ferrule/ferrobase/support/async_hold.h"
#include "ferrule/src/history_sync/history_sync_task.h"
#include "ferrule/src/history_sync/sync_size.h"

namespace ferrule::ferrobase::support {
class AsyncSemaphore;
}  // namespace ferrule::ferrobase::support

namespace ferrule::client::lid_pn {
class LidPnMapping;
}  // namespace ferrule::client::lid_pn

namespace ferrule::history_sync {

template <class T>
using Task = ferrule::ferrobase::support::Task<T>;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;

/// The history-sync settings of a client.
struct HistorySyncSettings {
  /// Every notification is confirmed and dropped.
  bool skip_history_sync = false;
  /// Asked about every notification that is not skipped; true rejects it.
  HistorySyncAdmissionPolicy admission_policy;
  /// Whether the message secrets found in history are stored.
  bool seed_msg_secrets_from_history = true;
  /// How long stored secrets live, per message class.
  ferrule::ferrobase::history_sync::MsgSecretRetention msg_secret_retention;
  /// The most tasks admitted at once (queued or running); at least 1.
  std::size_t capacity = 4;
  /// Bounds of the blob scan (the inflated size above all).
  ferrule::ferrobase::history_sync::ScanLimits scan_limits;
};

/// A (LID user, phone-number user) pair from history.
struct HistoryLidPnPair {
  std::string lid;
  std::string pn;
  friend bool operator==(const HistoryLidPnPair&, const HistoryLidPnPair&) = default;
};

/// What a task calls outside itself. An empty member is skipped (a test or
/// a client without that part); default_services() fills every member that
/// the client alone can serve.
struct HistorySyncServices {
  /// Downloads and decrypts the notification's blob (size hint in bytes,
  /// already capped); the error's text otherwise.
  std::function<Task<std::expected<Bytes, std::string>>(ClientPtr, const HistorySyncNotice&, std::uint64_t)>
      download;
  /// Sends a receipt of the given type for the message id to the own
  /// phone-number JID; logs its own failures.
  std::function<Task<void>(ClientPtr, std::string, std::string)> send_receipt;
  /// Stores the own push name.
  std::function<Task<void>(ClientPtr, std::string)> set_push_name;
  /// Records LID/phone-number pairs (cache and store); returns once they
  /// are stored; failures are logged inside.
  std::function<Task<void>(ClientPtr, std::vector<HistoryLidPnPair>)> add_mappings;
  /// The LID user of a phone-number user when known.
  std::function<Task<std::optional<std::string>>(ClientPtr, std::string)> lid_for_phone;
};

/// The services over the client's own parts: the media download of the
/// client's media hosts, the protocol receipt, the push-name change (no
/// presence follow-up) and the LID lookups of the client's LID/phone-number
/// cache. add_mappings is left empty: it needs the client's LID mapping,
/// which its owner plugs in.
[[nodiscard]] HistorySyncServices default_services();

/// add_mappings over the client's LID mapping: the pairs are recorded in
/// its cache and stored in the background (learning source Other).
[[nodiscard]] std::function<Task<void>(ClientPtr, std::vector<HistoryLidPnPair>)> mapping_service(
    std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping);

class HistorySyncQueue : public std::enable_shared_from_this<HistorySyncQueue> {
 public:
  [[nodiscard]] static std::shared_ptr<HistorySyncQueue> create(HistorySyncSettings settings,
                                                                HistorySyncServices services);
  ~HistorySyncQueue();
  HistorySyncQueue(const HistorySyncQueue&) = delete;
  HistorySyncQueue& operator=(const HistorySyncQueue&) = delete;

  /// Waits for a free slot, then starts `task` on the client's runtime
  /// with `size` as its size handle. Fails (giving the task back) when the
  /// queue is closed, before or during the wait.
  [[nodiscard]] Task<std::expected<void, HistorySyncEnqueueError>> enqueue(ClientPtr client,
                                                                           HistorySyncTask task,
                                                                           SyncSizeHandle size);
  /// Refuses every later and every waiting enqueue. Running tasks go on.
  void close();
  [[nodiscard]] bool is_closed() const noexcept;

  [[nodiscard]] const HistorySyncSettings& settings() const noexcept { return settings_; }
  [[nodiscard]] const HistorySyncServices& services() const noexcept { return services_; }
  [[nodiscard]] const std::shared_ptr<SyncSizeCounter>& size_counter() const noexcept { return sizes_; }
  /// Tasks started and not yet ended.
  [[nodiscard]] std::size_t running() const noexcept;
  /// Tasks ended since the queue was made.
  [[nodiscard]] std::uint64_t finished() const noexcept;

 private:
  HistorySyncQueue(HistorySyncSettings settings, HistorySyncServices services);
  static Task<void> run_one(std::shared_ptr<HistorySyncQueue> queue, ClientPtr client, HistorySyncTask task,
                            SyncSizeHandle size, ferrule::ferrobase::support::AsyncHold slot);

  HistorySyncSettings settings_;
  HistorySyncServices services_;
  std::shared_ptr<SyncSizeCounter> sizes_ = SyncSizeCounter::create();
  std::shared_ptr<ferrule::ferrobase::support::AsyncSemaphore> slots_;
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> running_{0};
  std::atomic<std::uint64_t> finished_{0};
};

}  // namespace ferrule::history_sync

#endif  // FERRULE_SRC_HISTORY_SYNC_HISTORY_SYNC_QUEUE_H
