#include "ferrule/ferrobase/src/socket/noise_socket.h"

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "ferrule/ferrobase/src/socket/detail/job_queue.h"
#include "ferrule/ferrobase/src/socket/detail/reply_slot.h"
#include "ferrule/ferrobase/src/socket/detail/sender_task.h"
#include "ferrule/ferrobase/noise/src/symmetric_state.h"
#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::ferrobase::socket {

std::uint64_t monotonic_now() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

NoiseSocket::NoiseSocket(NoiseSocketRuntime runtime, std::shared_ptr<transport::Transport> transport,
                         std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> send_cipher,
                         std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> receive_cipher,
                         NoiseSocketOptions options)
    : queue_(std::make_shared<detail::JobQueue>(kQueueCapacity)),
      receive_cipher_(std::move(receive_cipher)),
      sender_finished_(std::make_shared<std::atomic<bool>>(false)),
      read_counter_(options.first_read_counter) {
  detail::SenderSetup setup{queue_,
                            std::move(transport),
                            std::move(send_cipher),
                            std::move(options),
                            std::move(runtime.blocking),
                            sender_finished_};
  asio::co_spawn(runtime.executor, detail::run_sender(std::move(setup)),
                 ferrule::ferrobase::support::log_stray_exception{"noise-sender"});
}

NoiseSocket::~NoiseSocket() {
  queue_->close_producers();
}

std::expected<ferrule::ferrobase::binary::Bytes, ferrule::ferrobase::noise::NoiseError> NoiseSocket::decrypt_frame(
    ferrule::ferrobase::binary::Bytes frame) {
  using ferrule::ferrobase::noise::AeadErrorKind;
  using ferrule::ferrobase::noise::NoiseError;
  const std::lock_guard lock(read_mutex_);
  if (read_counter_ == ferrule::ferrobase::noise::kCounterLimit) return std::unexpected(NoiseError::counter_exhausted());
  if (frame.size() < ferrule::ferrobase::noise::kTagLength) return std::unexpected(NoiseError::decrypt(AeadErrorKind::BadInput));
  const auto body_length = frame.size() - ferrule::ferrobase::noise::kTagLength;
  const std::span<std::uint8_t> body(frame.data(), body_length);
  const std::span<const std::uint8_t, ferrule::ferrobase::noise::kTagLength> tag(frame.data() + body_length,
                                                                                 ferrule::ferrobase::noise::kTagLength);
  const auto opened = receive_cipher_->open_in_place(ferrule::ferrobase::noise::make_nonce(read_counter_), {}, body, tag);
  if (!opened) return std::unexpected(NoiseError::decrypt(opened.error()));
  ++read_counter_;
  frame.resize(body_length);
  return frame;
}

ferrule::ferrobase::support::Task<std::expected<void, EncryptSendError>> NoiseSocket::send_frame(SharedBytes plaintext) {
  // The queue is taken now, not when the task first runs, so the task does
  // not depend on the socket outliving it.
  return send_through(queue_, std::move(plaintext));
}

ferrule::ferrobase::support::Task<std::expected<void, EncryptSendError>> NoiseSocket::send_through(
    std::shared_ptr<detail::JobQueue> queue, SharedBytes plaintext) {
  auto slot = std::make_shared<detail::ReplySlot>();
  // A named job, not a temporary inside the co_await: GCC 12 mishandles the
  // lifetime of aggregate temporaries passed to a coroutine there.
  detail::SendJob job{std::move(plaintext), detail::ReplySender(slot)};
  // Into the queue without suspending when there is room; otherwise wait.
  const auto pushed = queue->try_push(job);
  if (pushed == detail::PushResult::Closed) co_return std::unexpected(EncryptSendError::channel_closed());
  if (pushed == detail::PushResult::Full) {
    const bool queued = co_await queue->push(std::move(job));
    if (!queued) co_return std::unexpected(EncryptSendError::channel_closed());
  }
  if (!slot->is_done()) co_await slot->wait();
  auto reply = slot->take();
  if (!reply) co_return std::unexpected(EncryptSendError::channel_closed());
  co_return std::move(*reply);
}

}  // namespace ferrule::ferrobase::socket
