// sender_task.h - the task that encrypts, batches and writes a socket's frames.
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_SENDER_TASK_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_SENDER_TASK_H

#include <atomic>
#include <memory>

#include "ferrule/ferrobase/src/socket/noise_socket.h"

namespace ferrule::ferrobase::socket::detail {

/// Everything the sender task owns.
struct SenderSetup {
  std::shared_ptr<JobQueue> queue;
  std::shared_ptr<transport::Transport> transport;
  std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> cipher;
  NoiseSocketOptions options;
  asio::any_io_executor blocking;
  std::shared_ptr<std::atomic<bool>> finished;
};

/// Runs until the queue is closed and empty, or until a blocking-pool job
/// ends without a result.
[[nodiscard]] ferrule::ferrobase::support::Task<void> run_sender(SenderSetup setup);

/// Sets the outbound mark of `activity` to `now` + 1 unless a mark newer
/// than the latest inbound mark is already set.
void mark_outbound(ConnectionActivity& activity, const MonotonicClock& clock);

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_SENDER_TASK_H
