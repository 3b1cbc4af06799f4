#include "ferrule/src/history_sync/history_sync_queue.h"

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/support/async_semaphore.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/history_sync/process_history_sync.h"

namespace ferrule::history_sync {

std::shared_ptr<HistorySyncQueue> HistorySyncQueue::create(HistorySyncSettings settings,
                                                           HistorySyncServices services) {
  return std::shared_ptr<HistorySyncQueue>(new HistorySyncQueue(std::move(settings), std::move(services)));
}

HistorySyncQueue::HistorySyncQueue(HistorySyncSettings settings, HistorySyncServices services)
    : settings_(std::move(settings)), services_(std::move(services)) {
  settings_.capacity = std::max<std::size_t>(settings_.capacity, 1);
  slots_ = ferrule::ferrobase::support::AsyncSemaphore::create(settings_.capacity);
}

HistorySyncQueue::~HistorySyncQueue() = default;

Task<std::expected<void, HistorySyncEnqueueError>> HistorySyncQueue::enqueue(ClientPtr client,
                                                                             HistorySyncTask task,
                                                                             SyncSizeHandle size) {
  if (closed_.load() || !client || !client->runtime()) {
    co_return std::unexpected(HistorySyncEnqueueError{std::move(task)});
  }
  auto waiting = slots_->acquire();
  auto slot = co_await std::move(waiting);
  if (!slot || closed_.load()) co_return std::unexpected(HistorySyncEnqueueError{std::move(task)});
  running_.fetch_add(1);
  const auto runtime = client->runtime();
  runtime->spawn(
      run_one(shared_from_this(), std::move(client), std::move(task), std::move(size), std::move(*slot)),
      "history sync task");
  co_return std::expected<void, HistorySyncEnqueueError>{};
}

Task<void> HistorySyncQueue::run_one(std::shared_ptr<HistorySyncQueue> queue, ClientPtr client,
                                     HistorySyncTask task, SyncSizeHandle size,
                                     ferrule::ferrobase::support::AsyncHold slot) {
  // Ends the task's accounting on every way out, also when the task is
  // dropped unrun by a runtime that shuts down.
  struct Finish {
    HistorySyncQueue* queue;
    ~Finish() {
      queue->running_.fetch_sub(1);
      queue->finished_.fetch_add(1);
    }
  } finish{queue.get()};
  auto processing =
      process_history_sync_task(std::move(client), std::move(task), size, queue->settings_, queue->services_);
  co_await std::move(processing);
  size.release();
  slot.release();
}

void HistorySyncQueue::close() {
  closed_.store(true);
  slots_->close();
}

bool HistorySyncQueue::is_closed() const noexcept {
  return closed_.load();
}
std::size_t HistorySyncQueue::running() const noexcept {
  return running_.load();
}
std::uint64_t HistorySyncQueue::finished() const noexcept {
  return finished_.load();
}

}  // namespace ferrule::history_sync
