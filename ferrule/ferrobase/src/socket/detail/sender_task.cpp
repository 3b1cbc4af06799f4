#include "ferrule/ferrobase/src/socket/detail/sender_task.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio/this_coro.hpp>

#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/socket/detail/frame_sealer.h"
#include "ferrule/ferrobase/src/socket/detail/job_queue.h"
#include "ferrule/ferrobase/src/socket/detail/outbound_buffer.h"
#include "ferrule/ferrobase/src/socket/detail/reply_slot.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::socket::detail {
namespace {

using ferrule::ferrobase::noise::NoiseError;
using ferrule::ferrobase::noise::framing::kFramePrefixLength;

using ferrule::ferrobase::support::logger_for;

constexpr std::string_view kLogTarget = "ferrobase::socket";

/// Frames up to this size are sealed on the task's own thread; a batch with a
/// larger one is sealed on the blocking pool, so the runtime's thread is not
/// held for long.
constexpr std::size_t kInPlaceLimit = 16'384;
/// Limits of one transport write.
constexpr std::size_t kMaxBatchFrames = 16;
constexpr std::uint64_t kMaxBatchBytes = 65'536;
/// Bytes a frame adds to its plaintext: the prefix and the tag.
constexpr std::uint64_t kFrameOverhead = kFramePrefixLength + ferrule::ferrobase::noise::kTagLength;
/// When a write needs the pool, the writes queued behind it are planned and
/// sealed in the same hop, up to this many bytes in all; they are still
/// written one by one, each within the limits above and as soon as its own
/// frames are sealed.
constexpr std::uint64_t kMaxBurstBytes = 256 * 1024;
/// The outbound buffer's first capacity.
constexpr std::size_t kInitialCapacity = 4'096;
/// Capacity the outbound buffer keeps for the socket's life: a full burst
/// needs no allocation. Room beyond it (a single larger frame) is given back
/// as soon as the task is idle, or after this many cycles that did not need
/// it.
constexpr std::size_t kRetainedCapacity = kMaxBurstBytes;
constexpr std::uint64_t kCyclesBeforeShrink = 32;

void write_prefix(std::span<std::uint8_t> out, std::size_t length) noexcept {
  out[0] = static_cast<std::uint8_t>(length >> 16);
  out[1] = static_cast<std::uint8_t>(length >> 8);
  out[2] = static_cast<std::uint8_t>(length);
}

class Sender {
 public:
  Sender(SenderSetup setup, const asio::any_io_executor& executor)
      : queue_(std::move(setup.queue)),
        transport_(std::move(setup.transport)),
        options_(std::move(setup.options)),
        sealer_(executor, std::move(setup.blocking), std::move(setup.cipher)),
        send_counter_(options_.first_counter),
        buffer_(kInitialCapacity) {
    if (!options_.clock) options_.clock = monotonic_now;
  }

  /// One cycle: plan a burst of writes from the queue, seal it, write it.
  ferrule::ferrobase::support::Task<void> run() {
    for (;;) {
      auto job = try_next_job();
      if (!job) job = co_await queue_->pop();
      if (!job) co_return;
      if (poisoned_) {
        job->reply.send(std::unexpected(EncryptSendError::poisoned()));
        continue;
      }
      plan_burst(std::move(*job));
      if (needs_pool_) {
        const bool completed = co_await seal_and_write_on_pool();
        if (!completed) {
          logger_for(kLogTarget)->error("blocking task failed to complete (closure panic or runtime shutdown)");
          co_return;
        }
      } else {
        accept_sealed(sealer_.seal_here(buffer_.storage()->data()));
        for (const auto& write : writes_) co_await flush(write);
      }
      buffer_.truncate(0);
      if (pending_failure_) {
        pending_failure_->first.send(std::unexpected(std::move(pending_failure_->second)));
        pending_failure_.reset();
      }
      if (!poisoned_) apply_buffer_policy();
    }
  }

 private:
  /// A frame of the burst being planned.
  struct PlannedFrame {
    SendJob job;
    std::size_t frame_size = 0;
    /// Whether its plaintext goes to the observer once written.
    bool observed = false;
  };

  /// One transport write of the burst: frames [first, end) of planned_, at
  /// `offset` in the buffer.
  struct PlannedWrite {
    std::size_t first = 0;
    std::size_t end = 0;
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
  };

  /// Why the planning of a write stopped.
  enum class WriteEnd : std::uint8_t { Full, QueueEmpty, FrameFailed };

  [[nodiscard]] std::optional<SendJob> take_held_over() {
    if (held_over_.empty()) return std::nullopt;
    auto job = std::move(held_over_.front());
    held_over_.pop_front();
    return job;
  }

  /// The next job without waiting: one held over first, then the queue's.
  [[nodiscard]] std::optional<SendJob> try_next_job() {
    if (auto held = take_held_over()) return held;
    return queue_->try_pop();
  }

  // [SECTION] Planning

  /// Plans the writes of this cycle in queue order: one write (at most 16
  /// frames and 65,536 bytes, or one larger frame), and when it needs the
  /// pool, the full writes queued behind it up to kMaxBurstBytes. Gives
  /// each frame its counter and its place in the buffer and writes the
  /// length prefixes. A frame that cannot be sealed (counter exhausted, too
  /// long for the prefix) ends the plan and is answered after the writes.
  void plan_burst(SendJob first) {
    planned_.clear();
    writes_.clear();
    sealer_.orders().clear();
    pending_failure_.reset();
    plan_failure_.reset();
    needs_pool_ = false;
    planned_bytes_ = 0;

    auto end = plan_write(std::move(first));
    while (end == WriteEnd::Full && needs_pool_ && planned_bytes_ + kMaxBatchBytes <= kMaxBurstBytes) {
      auto next = try_next_job();
      if (!next) break;
      if (planned_bytes_ + next->plaintext.size() + kFrameOverhead > kMaxBurstBytes) {
        held_over_.push_front(std::move(*next));
        break;
      }
      end = plan_write(std::move(*next));
    }
    finish_plan();
  }

  /// Plans one write starting with `first`.
  [[nodiscard]] WriteEnd plan_write(SendJob first) {
    PlannedWrite write{planned_.size(), planned_.size(), planned_bytes_, 0};
    auto end = plan_frame(std::move(first)) ? WriteEnd::Full : WriteEnd::FrameFailed;
    while (end == WriteEnd::Full && planned_.size() - write.first < kMaxBatchFrames &&
           planned_bytes_ - write.offset < kMaxBatchBytes) {
      auto next = try_next_job();
      if (!next) {
        end = WriteEnd::QueueEmpty;
        break;
      }
      if (planned_bytes_ - write.offset + next->plaintext.size() + kFrameOverhead > kMaxBatchBytes) {
        held_over_.push_front(std::move(*next));  // starts the next write
        break;
      }
      if (!plan_frame(std::move(*next))) end = WriteEnd::FrameFailed;
    }
    write.end = planned_.size();
    write.bytes = planned_bytes_ - write.offset;
    if (write.end > write.first) writes_.push_back(write);
    return end;
  }

  /// Adds one frame to the plan; false when it cannot be sealed.
  [[nodiscard]] bool plan_frame(SendJob job) {
    const auto counter = send_counter_ + static_cast<std::uint32_t>(planned_.size());
    if (counter == ferrule::ferrobase::noise::kCounterLimit) {
      plan_failure_.emplace(std::move(job), EncryptSendError::crypto(NoiseError::counter_exhausted()));
      return false;
    }
    const auto n = job.plaintext.size();
    const auto sealed_length = n + ferrule::ferrobase::noise::kTagLength;
    if (sealed_length > ferrule::ferrobase::noise::framing::kMaxFrameLength) {
      auto error =
          EncryptSendError::framing(ferrule::ferrobase::noise::framing::FrameTooLarge{sealed_length}.message());
      plan_failure_.emplace(std::move(job), std::move(error));
      return false;
    }
    const auto frame_size = kFramePrefixLength + sealed_length;
    sealer_.orders().push_back(SealOrder{job.plaintext, counter, planned_bytes_ + kFramePrefixLength});
    if (n > kInPlaceLimit) needs_pool_ = true;
    planned_bytes_ += frame_size;
    planned_.push_back(PlannedFrame{std::move(job), frame_size, observer_enabled()});
    return true;
  }

  /// Makes room for the planned frames and writes their prefixes.
  void finish_plan() {
    buffer_.start_batch();
    buffer_.reserve(planned_bytes_);
    for (const auto& frame : planned_) {
      auto room = buffer_.extend(frame.frame_size);
      write_prefix(room, frame.frame_size - kFramePrefixLength);
    }
  }

  // [SECTION] Sealing

  /// Seals the planned frames on the blocking pool, the whole burst in one
  /// hop, and writes each write as soon as its frames are sealed, while the
  /// worker seals the next ones. False when the worker gave no result (the
  /// task then ends; the callers still waiting see the channel closed).
  [[nodiscard]] ferrule::ferrobase::support::Task<bool> seal_and_write_on_pool() {
    sealer_.start_on_pool(buffer_.storage());
    std::size_t written = 0;
    for (; written < writes_.size(); ++written) {
      const auto end = writes_[written].end;
      auto progress = sealer_.progress();
      if (!progress.reached(end)) progress = co_await sealer_.wait_until(end);
      // The burst ended short of this write: settled below, once finished.
      if (progress.sealed < end) break;
      co_await flush(writes_[written]);
    }
    // The worker lets go of the storage and the orders when it finishes.
    auto final_progress = sealer_.progress();
    if (!final_progress.finished) final_progress = co_await sealer_.wait_until(planned_.size());
    if (!final_progress.has_result) co_return false;
    writes_.erase(writes_.begin(), writes_.begin() + static_cast<std::ptrdiff_t>(written));
    accept_sealed(SealOutcome{final_progress.sealed, final_progress.error});
    for (const auto& write : writes_) co_await flush(write);
    co_return true;
  }

  /// Moves the counter past the sealed frames. The frame that failed is
  /// answered after the writes; the frames behind it are held over for the
  /// next cycle, which gives them their counters anew.
  void accept_sealed(const SealOutcome& outcome) {
    const auto sealed = outcome.sealed;
    send_counter_ += static_cast<std::uint32_t>(sealed);
    if (sealed == planned_.size()) {
      if (plan_failure_) {
        pending_failure_.emplace(std::move(plan_failure_->first.reply), std::move(plan_failure_->second));
        plan_failure_.reset();
      }
      return;
    }
    pending_failure_.emplace(std::move(planned_[sealed].job.reply),
                             EncryptSendError::crypto(NoiseError::encrypt(*outcome.error)));
    // Back to the front of the line, in their order, before anything the
    // queue still holds.
    if (plan_failure_) held_over_.push_front(std::move(plan_failure_->first));
    plan_failure_.reset();
    for (auto i = planned_.size(); i > sealed + 1; --i) held_over_.push_front(std::move(planned_[i - 1].job));
    // Only the sealed frames are written.
    std::erase_if(writes_, [sealed](const PlannedWrite& write) { return write.first >= sealed; });
    if (!writes_.empty() && writes_.back().end > sealed) {
      auto& last = writes_.back();
      last.end = sealed;
      last.bytes = 0;
      for (auto i = last.first; i < last.end; ++i) last.bytes += planned_[i].frame_size;
    }
  }

  // [SECTION] Writing

  /// Writes one write's frames and answers their callers. After a failed
  /// write (this cycle or before) the frames are answered Poisoned unwritten.
  ferrule::ferrobase::support::Task<void> flush(PlannedWrite write) {
    if (poisoned_) {
      for (auto i = write.first; i < write.end; ++i) {
        planned_[i].job.reply.send(std::unexpected(EncryptSendError::poisoned()));
      }
      co_return;
    }
    if (options_.activity) mark_outbound(*options_.activity, options_.clock);

    auto written = co_await transport_->send(buffer_.view(write.offset, write.bytes));
    if (written) {
      if (options_.activity) {
        for (auto i = write.first; i < write.end; ++i) {
          options_.activity->bytes_sent.fetch_add(planned_[i].frame_size);
          options_.activity->frames_sent.fetch_add(1);
          mark_outbound(*options_.activity, options_.clock);
        }
      }
      for (auto i = write.first; i < write.end; ++i) planned_[i].job.reply.send({});
      if (observer_enabled()) {
        for (auto i = write.first; i < write.end; ++i) {
          if (planned_[i].observed) deliver(planned_[i].job.plaintext);
        }
      }
      co_return;
    }

    poisoned_ = true;
    co_await transport_->disconnect();
    if (write.end - write.first == 1) {
      planned_[write.first].job.reply.send(
          std::unexpected(EncryptSendError::transport(written.error().text())));
      co_return;
    }
    const auto failure =
        std::make_shared<const EncryptSendError>(EncryptSendError::transport(written.error().text()));
    for (auto i = write.first; i < write.end; ++i) {
      planned_[i].job.reply.send(std::unexpected(EncryptSendError::shared(failure)));
    }
  }

  /// Keeps the buffer's room for the next bursts; gives back room beyond
  /// kRetainedCapacity once it is no longer needed.
  void apply_buffer_policy() {
    if (buffer_.capacity() <= kRetainedCapacity) {
      oversized_cycles_ = 0;
      return;
    }
    const bool idle = held_over_.empty() && queue_->empty();
    if (planned_bytes_ > kRetainedCapacity && !idle) {
      oversized_cycles_ = 0;
      return;
    }
    if (idle || ++oversized_cycles_ >= kCyclesBeforeShrink) {
      buffer_.renew(kInitialCapacity);
      oversized_cycles_ = 0;
    }
  }

  [[nodiscard]] bool observer_enabled() const { return options_.observer && options_.observer->is_enabled(); }

  void deliver(SharedBytes plaintext) {
    try {
      options_.observer->on_frame_sent(std::move(plaintext));
    } catch (const std::exception& e) {
      logger_for(kLogTarget)->warn("sent-frame observer failed: {}", e.what());
    } catch (...) {
      logger_for(kLogTarget)->warn("sent-frame observer failed");
    }
  }

  std::shared_ptr<JobQueue> queue_;
  std::shared_ptr<transport::Transport> transport_;
  NoiseSocketOptions options_;
  FrameSealer sealer_;

  std::uint32_t send_counter_ = 0;
  bool poisoned_ = false;
  OutboundBuffer buffer_;
  std::uint64_t oversized_cycles_ = 0;

  /// The frames of this cycle, in queue order, and the writes they form.
  std::vector<PlannedFrame> planned_;
  std::vector<PlannedWrite> writes_;
  std::uint64_t planned_bytes_ = 0;
  bool needs_pool_ = false;
  /// A frame that could not be planned (counter or length), answered after
  /// the writes.
  std::optional<std::pair<SendJob, EncryptSendError>> plan_failure_;
  std::optional<std::pair<ReplySender, EncryptSendError>> pending_failure_;
  /// Jobs taken from the queue that go first into the next cycle, in order.
  std::deque<SendJob> held_over_;
};

}  // namespace

void mark_outbound(ConnectionActivity& activity, const MonotonicClock& clock) {
  activity.note_send_mark(ConnectionActivity::mark_of(clock()));
}

ferrule::ferrobase::support::Task<void> run_sender(SenderSetup setup) {
  auto finished = setup.finished;
  auto queue = setup.queue;
  const auto executor = co_await asio::this_coro::executor;
  {
    Sender sender(std::move(setup), executor);
    co_await sender.run();
  }
  // Whatever is still queued is released; its callers see the channel closed.
  queue->close_consumer();
  finished->store(true);
}

}  // namespace ferrule::ferrobase::socket::detail
