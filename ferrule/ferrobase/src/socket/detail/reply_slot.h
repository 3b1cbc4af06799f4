// reply_slot.h - where the sender task answers one frame's caller.
//
// The caller keeps the slot and waits; the job it queues carries the
// sending end. The hand-over is one atomic state, no lock: the caller either
// finds the reply already there or parks its continuation, which the sender
// fires. A sending end released without a reply closes the slot empty, which
// the caller sees as the channel closed:
//
//   auto slot = std::make_shared<ReplySlot>();
//   SendJob job{plaintext, ReplySender(slot)};
//   ... queue the job ...
//   if (!slot->is_done()) co_await slot->wait();
//   std::optional<SendReply> reply = slot->take();
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_REPLY_SLOT_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_REPLY_SLOT_H

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/src/socket/send_error.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::socket::detail {

/// What the sender task answers for one frame.
using SendReply = std::expected<void, EncryptSendError>;

/// One frame's answer, handed over once from any thread to one waiting task.
class ReplySlot {
 public:
  ReplySlot() = default;
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  /// Stores the answer (empty: closed without one) and resumes a parked
  /// waiter. Called once.
  void complete(std::optional<SendReply> reply);

  /// Whether the answer is there (or the slot was closed).
  [[nodiscard]] bool is_done() const noexcept { return state_.load(std::memory_order_acquire) == State::Done; }

  /// Returns once the slot is done. One waiter at a time; the task resumes
  /// on its own executor.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> wait();

  /// The answer once done; empty when the slot was closed without one.
  [[nodiscard]] std::optional<SendReply> take() noexcept { return std::move(reply_); }

 private:
  enum class State : std::uint8_t { Empty, Waiting, Done };

  /// Keeps `resume` to fire on completion, or fires it now when the answer
  /// came first.
  void park(std::move_only_function<void()> resume);

  std::atomic<State> state_{State::Empty};
  /// Written before the state becomes Done.
  std::optional<SendReply> reply_;
  /// Written before the state becomes Waiting; taken by whoever moves the
  /// state on from Waiting.
  std::move_only_function<void()> resume_;
};

/// The sender task's end of a slot: answers once; released unanswered, it
/// closes the slot empty.
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<ReplySlot> slot) noexcept : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(); }

  void send(SendReply reply) {
    if (!slot_) return;
    std::exchange(slot_, nullptr)->complete(std::move(reply));
  }
  void close() noexcept {
    if (!slot_) return;
    std::exchange(slot_, nullptr)->complete(std::nullopt);
  }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_REPLY_SLOT_H
