#include "ferrule/ferrobase/src/socket/detail/sender_task.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "ferrule/ferrobase/noise/src/framing.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/src/socket/detail/job_queue.h"
#include "ferrule/ferrobase/src/socket/detail/one_shot.h"
#include "ferrule/ferrobase/support/logger.h"

namespace ferrobase::socket::detail {
namespace {

using ferrobase_noise::AeadErrorKind;
using ferrobase_noise::Bytes;
using ferrobase_noise::NoiseError;

constexpr std::string_view kLogTarget = "ferrobase::socket";

/// Frames that are encrypted in place on the task; larger ones go to the
/// blocking pool.
constexpr std::size_t kInPlaceLimit = 16'384;
/// Limits of one transport write.
constexpr std::size_t kMaxBatchFrames = 16;
constexpr std::uint64_t kMaxBatchBytes = 65'536;
/// Bytes a frame adds to its plaintext: the prefix and the tag.
constexpr std::uint64_t kFrameOverhead =
    ferrobase_noise::framing::kFramePrefixLength + ferrobase_noise::kTagLength;
/// The outbound buffer's normal capacity, and how many small cycles an
/// oversized buffer survives while the task stays busy.
constexpr std::size_t kBufferCapacity = 4'096;
constexpr std::uint64_t kSmallCyclesBeforeRenew = 32;

std::shared_ptr<spdlog::logger> logger() { return ferrule_support::logger_for(kLogTarget); }

std::uint64_t saturating_mark(std::uint64_t reading) {
  return reading == std::numeric_limits<std::uint64_t>::max() ? reading : reading + 1;
}

/// The result of encrypting one frame into the outbound buffer.
struct FrameOutcome {
  enum class Kind { Written, Failed, TaskEnds } kind = Kind::Written;
  std::size_t frame_size = 0;
  std::optional<EncryptSendError> error;
};

/// A blocking-pool encryption's result: the whole frame (prefix and sealed
/// plaintext) or the cipher's failure.
using SealedFrame = std::expected<Bytes, AeadErrorKind>;

class Sender {
 public:
  Sender(SenderSetup setup, asio::any_io_executor executor)
      : queue_(std::move(setup.queue)),
        transport_(std::move(setup.transport)),
        cipher_(std::move(setup.cipher)),
        options_(std::move(setup.options)),
        blocking_(std::move(setup.blocking)),
        executor_(std::move(executor)),
        send_counter_(options_.first_counter) {
    if (!options_.clock) options_.clock = monotonic_now;
    out_buf_.reserve(kBufferCapacity);
  }

  ferrule_support::Task<void> run() {
    for (;;) {
      std::optional<SendJob> job;
      if (held_over_) {
        job = std::move(held_over_);
        held_over_.reset();
      } else {
        job = co_await queue_->pop();
      }
      if (!job) co_return;
      if (poisoned_) {
        job->reply.send(std::unexpected(EncryptSendError::poisoned()));
        continue;
      }

      start_batch();
      if (!co_await frame_step(std::move(*job))) co_return;
      while (!pending_failure_ && batch_.size() < kMaxBatchFrames && batch_bytes_ < kMaxBatchBytes) {
        auto next = queue_->try_pop();
        if (!next) break;
        if (batch_bytes_ + next->plaintext.size() + kFrameOverhead > kMaxBatchBytes && !batch_.empty()) {
          held_over_ = std::move(next);
          break;
        }
        if (!co_await frame_step(std::move(*next))) co_return;
      }

      co_await flush();
      if (pending_failure_) {
        pending_failure_->first.send(std::unexpected(std::move(pending_failure_->second)));
        pending_failure_.reset();
      }
      if (!poisoned_) apply_buffer_policy();
    }
  }

 private:
  void start_batch() {
    batch_.clear();
    observed_.clear();
    out_buf_.clear();
    if (out_buf_.capacity() == 0) out_buf_.reserve(next_capacity_);
    cycle_capacity_ = out_buf_.capacity();
    batch_bytes_ = 0;
    pending_failure_.reset();
  }

  /// Encrypts one job into the batch; false when the task must end.
  ferrule_support::Task<bool> frame_step(SendJob job) {
    std::optional<SharedBytes> kept;
    if (observer_enabled()) kept = job.plaintext;
    auto outcome = co_await encrypt_frame(job.plaintext);
    switch (outcome.kind) {
      case FrameOutcome::Kind::TaskEnds:
        co_return false;
      case FrameOutcome::Kind::Failed:
        pending_failure_.emplace(std::move(job.reply), std::move(*outcome.error));
        co_return true;
      case FrameOutcome::Kind::Written:
        break;
    }
    batch_bytes_ += outcome.frame_size;
    batch_.push_back(BatchEntry{std::move(job.reply), outcome.frame_size});
    if (kept) observed_.push_back(std::move(*kept));
    co_return true;
  }

  static FrameOutcome failed(EncryptSendError error) {
    return FrameOutcome{FrameOutcome::Kind::Failed, 0, std::move(error)};
  }

  ferrule_support::Task<FrameOutcome> encrypt_frame(SharedBytes plaintext) {
    if (send_counter_ == ferrobase_noise::kCounterLimit)
      co_return failed(EncryptSendError::crypto(NoiseError::counter_exhausted()));
    const auto n = plaintext.size();
    const auto sealed_length = n + ferrobase_noise::kTagLength;
    const auto start = out_buf_.size();

    if (n <= kInPlaceLimit) {
      auto prefixed = ferrobase_noise::framing::write_length_prefix(sealed_length, out_buf_);
      if (!prefixed) co_return failed(EncryptSendError::framing(prefixed.error().message()));
      // Sealed from the caller's bytes straight into the outbound buffer:
      // one pass, no separate copy, and no in-place pass over the unaligned
      // bytes after the 3-byte prefix (which OpenSSL handles far slower).
      const auto body = out_buf_.size();
      out_buf_.resize(body + sealed_length);
      auto sealed = cipher_->seal_to(ferrobase_noise::make_nonce(send_counter_), {}, plaintext,
                                     std::span<std::uint8_t>(out_buf_.data() + body, sealed_length));
      if (!sealed) {
        out_buf_.resize(start);
        co_return failed(EncryptSendError::crypto(NoiseError::encrypt(sealed.error())));
      }
      ++send_counter_;
      co_return FrameOutcome{FrameOutcome::Kind::Written, sealed_length + 3, std::nullopt};
    }

    if (sealed_length > ferrobase_noise::framing::kMaxFrameLength) {
      co_return failed(
          EncryptSendError::framing(ferrobase_noise::framing::FrameTooLarge{sealed_length}.message()));
    }
    // Large frame: encrypted on the blocking pool straight into a frame of
    // its own (prefix, ciphertext, tag), in one pass over the plaintext.
    auto slot = std::make_shared<OneShotSlot<SealedFrame>>(executor_);
    asio::post(blocking_, [cipher = cipher_, plaintext, counter = send_counter_, sealed_length,
                           result = OneShotSender<SealedFrame>(slot)]() mutable {
      try {
        Bytes frame(3 + sealed_length);
        frame[0] = static_cast<std::uint8_t>(sealed_length >> 16);
        frame[1] = static_cast<std::uint8_t>(sealed_length >> 8);
        frame[2] = static_cast<std::uint8_t>(sealed_length);
        auto sealed = cipher->seal_to(ferrobase_noise::make_nonce(counter), {}, plaintext,
                                      std::span<std::uint8_t>(frame.data() + 3, sealed_length));
        if (!sealed) {
          result.send(std::unexpected(sealed.error()));
          return;
        }
        result.send(std::move(frame));
      } catch (...) {
        // Released without a result: the task sees the job as failed.
      }
    });
    co_await slot->event.wait();
    auto result = slot->take();
    if (!result) {
      logger()->error("blocking task failed to complete (closure panic or runtime shutdown)");
      co_return FrameOutcome{FrameOutcome::Kind::TaskEnds, 0, std::nullopt};
    }
    if (!*result) co_return failed(EncryptSendError::crypto(NoiseError::encrypt(result->error())));
    if (out_buf_.empty()) {
      // The frame starts the write: its buffer becomes the outbound buffer.
      out_buf_ = std::move(**result);
    } else {
      out_buf_.insert(out_buf_.end(), (*result)->begin(), (*result)->end());
    }
    ++send_counter_;
    co_return FrameOutcome{FrameOutcome::Kind::Written, sealed_length + 3, std::nullopt};
  }

  ferrule_support::Task<void> flush() {
    last_batch_bytes_ = batch_bytes_;
    if (out_buf_.empty()) co_return;
    // The largest buffer this cycle used decides what the next one reserves.
    cycle_capacity_ = std::max(cycle_capacity_, out_buf_.capacity());
    capacity_left_ = out_buf_.capacity() - out_buf_.size();
    const SharedBytes bytes(std::exchange(out_buf_, Bytes()));
    if (options_.activity) mark_outbound(*options_.activity, options_.clock);

    auto written = co_await transport_->send(bytes);
    if (written) {
      if (options_.activity) {
        for (const auto& entry : batch_) {
          options_.activity->bytes_sent.fetch_add(entry.frame_size);
          options_.activity->frames_sent.fetch_add(1);
          mark_outbound(*options_.activity, options_.clock);
        }
      }
      for (auto& entry : batch_) entry.reply.send({});
      batch_.clear();
      if (observer_enabled()) {
        for (auto& plaintext : observed_) deliver(std::move(plaintext));
      }
      observed_.clear();
      co_return;
    }

    poisoned_ = true;
    co_await transport_->disconnect();
    if (batch_.size() == 1) {
      batch_.front().reply.send(std::unexpected(EncryptSendError::transport(written.error().text())));
    } else {
      const auto failure =
          std::make_shared<const EncryptSendError>(EncryptSendError::transport(written.error().text()));
      for (auto& entry : batch_) entry.reply.send(std::unexpected(EncryptSendError::shared(failure)));
    }
    batch_.clear();
    observed_.clear();
  }

  void apply_buffer_policy() {
    const bool idle = !held_over_ && queue_->empty();
    const auto length = last_batch_bytes_;
    if (length > kBufferCapacity) {
      if (idle) {
        renew_buffer();
      } else {
        oversize_ = true;
        small_cycles_ = 0;
        next_capacity_ = std::max(next_capacity_, cycle_capacity_);
      }
      return;
    }
    if (capacity_left_ > kBufferCapacity) oversize_ = true;
    if (idle && oversize_) {
      renew_buffer();
    } else if (oversize_ && length > 0 && ++small_cycles_ >= kSmallCyclesBeforeRenew) {
      renew_buffer();
    }
  }

  void renew_buffer() {
    out_buf_ = Bytes();
    out_buf_.reserve(kBufferCapacity);
    next_capacity_ = kBufferCapacity;
    oversize_ = false;
    small_cycles_ = 0;
  }

  [[nodiscard]] bool observer_enabled() const { return options_.observer && options_.observer->is_enabled(); }

  void deliver(SharedBytes plaintext) {
    try {
      options_.observer->on_frame_sent(std::move(plaintext));
    } catch (const std::exception& e) {
      logger()->warn("sent-frame observer failed: {}", e.what());
    } catch (...) {
      logger()->warn("sent-frame observer failed");
    }
  }

  struct BatchEntry {
    OneShotSender<SendReply> reply;
    std::size_t frame_size = 0;
  };

  std::shared_ptr<JobQueue> queue_;
  std::shared_ptr<transport::Transport> transport_;
  std::shared_ptr<const ferrobase_noise::Aes256GcmCipher> cipher_;
  NoiseSocketOptions options_;
  asio::any_io_executor blocking_;
  asio::any_io_executor executor_;

  std::uint32_t send_counter_ = 0;
  bool poisoned_ = false;
  /// The frames of the current write. Moved into the write's SharedBytes at
  /// flush; the next cycle starts a buffer of `next_capacity_`.
  Bytes out_buf_;
  std::size_t next_capacity_ = kBufferCapacity;
  std::size_t cycle_capacity_ = 0;
  std::size_t capacity_left_ = 0;
  bool oversize_ = false;
  std::uint64_t small_cycles_ = 0;
  std::vector<BatchEntry> batch_;
  std::uint64_t batch_bytes_ = 0;
  std::uint64_t last_batch_bytes_ = 0;
  std::vector<SharedBytes> observed_;
  std::optional<SendJob> held_over_;
  std::optional<std::pair<OneShotSender<SendReply>, EncryptSendError>> pending_failure_;
};

}  // namespace

void mark_outbound(ConnectionActivity& activity, const MonotonicClock& clock) {
  const auto inbound = activity.last_inbound.load();
  auto pending = activity.outbound_pending_since.load();
  const auto is_newer = [inbound](std::uint64_t mark) { return mark - 1 > inbound - 1; };
  if (pending != 0 && (inbound == 0 || is_newer(pending))) return;
  const auto mark = saturating_mark(clock());
  for (;;) {
    if (inbound == 0 ? pending != 0 : (pending != 0 && is_newer(pending))) return;
    if (activity.outbound_pending_since.compare_exchange_weak(pending, mark)) return;
  }
}

ferrule_support::Task<void> run_sender(SenderSetup setup) {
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

}  // namespace ferrobase::socket::detail
