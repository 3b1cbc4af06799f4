// job_queue.h - the bounded queue of frames waiting for the sender task.
//
// Many producers (any task of the client), one consumer (the sender task),
// first in first out. A producer that finds the queue full parks its job
// with its continuation; the consumer moves the first parked job into the
// room it frees and resumes that producer, so waiting producers enter in
// the order they came and no wake-up is lost. Closing the producers' side
// lets the consumer drain what is queued and then see the end; closing the
// consumer's side drops what is queued and refuses more.
//
// Nothing here allocates per job or suspends unless it has to: a push into
// room and a pop of a queued job are plain calls under one short lock.
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_JOB_QUEUE_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_JOB_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/socket/detail/reply_slot.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::socket::detail {

/// One frame to send and where its answer goes.
struct SendJob {
  ferrule::ferrobase::binary::SharedBytes plaintext;
  ReplySender reply;
};

/// How a push without waiting went.
enum class PushResult : std::uint8_t { Queued, Full, Closed };

class JobQueue {
 public:
  explicit JobQueue(std::size_t capacity);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  /// Queues `job` if there is room; the job is moved from only when it is
  /// queued.
  [[nodiscard]] PushResult try_push(SendJob& job);
  /// Queues `job`, waiting while the queue is full. False (the job is
  /// released) once either side has closed.
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> push(SendJob job);

  /// The next job if one is queued, without waiting.
  [[nodiscard]] std::optional<SendJob> try_pop();
  /// The next job, waiting while the queue is empty; empty once the
  /// producers' side is closed and nothing is left. One consumer.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<SendJob>> pop();
  /// Whether nothing is queued.
  [[nodiscard]] bool empty() const;

  /// No more jobs will come; what is queued is still delivered, producers
  /// still waiting for room are refused.
  void close_producers();
  /// The consumer is gone: queued jobs are released, later pushes fail.
  void close_consumer();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_JOB_QUEUE_H
