// job_queue.h - the bounded queue of frames waiting for the sender task.
//
// Many producers (any task of the client), one consumer (the sender task),
// first in first out. Producers wait while the queue is full. Closing the
// producers' side lets the consumer drain what is queued and then see the
// end; closing the consumer's side drops what is queued and refuses more.
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_JOB_QUEUE_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_JOB_QUEUE_H

#include <cstddef>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/socket/detail/one_shot.h"
#include "ferrule/ferrobase/src/socket/send_error.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::socket::detail {

/// What the sender task answers for one frame.
using SendReply = std::expected<void, EncryptSendError>;

/// One frame to send and where its answer goes.
struct SendJob {
  ferrule::ferrobase::binary::SharedBytes plaintext;
  OneShotSender<SendReply> reply;
};

class JobQueue {
 public:
  JobQueue(const asio::any_io_executor& executor, std::size_t capacity);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  /// Queues `job`, waiting while the queue is full. False (the job is
  /// released) once either side has closed.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> push(SendJob job);
  /// The next job, waiting while the queue is empty; empty once the
  /// producers' side is closed and nothing is left.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<SendJob>> pop();
  /// The next job if one is queued, without waiting.
  [[nodiscard]] std::optional<SendJob> try_pop();
  /// Whether nothing is queued.
  [[nodiscard]] bool empty() const;

  /// No more jobs will come; what is queued is still delivered.
  void close_producers();
  /// The consumer is gone: queued jobs are released, later pushes fail.
  void close_consumer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_JOB_QUEUE_H
