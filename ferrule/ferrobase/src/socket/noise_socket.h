// noise_socket.h - the sender of encrypted frames of one connection.
//
// After the Noise handshake, every stanza the client sends is encrypted with
// the sending key, framed and written to the transport through this socket.
// One sender task per socket does all of it, so the frame counter that forms
// each nonce advances in exactly the order in which frames reach the wire:
//
//   NoiseSocket socket({executor, blocking_pool.get_executor()}, transport,
//                      keys.send, keys.receive, options);
//   ORVO_CO_TRY_VOID(co_await socket.send_frame(marshalled_stanza));
//
// The task batches frames that are already queued into one transport write
// (at most 16 frames and 65,536 bytes, or one larger frame) and seals them
// straight into one reused outbound buffer. A batch holding a frame above
// 16,384 bytes is sealed on the blocking pool, so the runtime's thread is
// never held for long: the batch and the full batches queued behind it go to
// the pool worker in one hop, and each batch is written as soon as its frames
// are sealed, while the worker seals the next. After the first failed write
// the task refuses every further frame: the client must connect again, with
// new keys.
//
// Received frames are decrypted in place with decrypt_frame, one at a time
// under the read counter:
//
//   auto plaintext = socket.decrypt_frame(std::move(frame_payload));
#ifndef FERRULE_FERROBASE_SRC_SOCKET_NOISE_SOCKET_H
#define FERRULE_FERROBASE_SRC_SOCKET_NOISE_SOCKET_H

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/noise/src/noise_error.h"
#include "ferrule/ferrobase/src/socket/connection_activity.h"
#include "ferrule/ferrobase/src/socket/send_error.h"
#include "ferrule/ferrobase/src/transport/transport.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::socket {

using ferrule::ferrobase::binary::SharedBytes;

namespace detail {
class JobQueue;
}  // namespace detail

/// Told about every frame that was written. Called on the sender task; must
/// return quickly.
class SentFrameObserver {
 public:
  virtual ~SentFrameObserver() = default;
  /// Whether plaintexts should be kept for on_frame_sent at all.
  [[nodiscard]] virtual bool is_enabled() const = 0;
  /// The plaintext of one frame that was written, in frame order.
  virtual void on_frame_sent(SharedBytes plaintext) = 0;
};

/// A monotonic clock reading in nanoseconds.
using MonotonicClock = std::function<std::uint64_t()>;

/// The steady clock in nanoseconds.
[[nodiscard]] std::uint64_t monotonic_now();

/// Optional hooks of a socket.
struct NoiseSocketOptions {
  std::shared_ptr<SentFrameObserver> observer;
  std::shared_ptr<ConnectionActivity> activity;
  /// Clock of the activity's time marks; monotonic_now when empty.
  MonotonicClock clock;
  /// Counter of the first frame: 0 on every new connection (tests start
  /// elsewhere to reach the counter limit).
  std::uint32_t first_counter = 0;
  /// Counter of the first received frame: 0 on every new connection.
  std::uint32_t first_read_counter = 0;
};

/// Where the socket runs: the client's runtime, and the blocking pool for
/// encrypting large frames.
struct NoiseSocketRuntime {
  asio::any_io_executor executor;
  asio::any_io_executor blocking;
};

/// The per-connection sender of encrypted frames.
class NoiseSocket {
 public:
  /// Frames queued for the sender task before callers wait.
  static constexpr std::size_t kQueueCapacity = 8;

  /// Starts the sender task on `runtime.executor`. Does not fail.
  NoiseSocket(NoiseSocketRuntime runtime, std::shared_ptr<transport::Transport> transport,
              std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> send_cipher,
              std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> receive_cipher,
              NoiseSocketOptions options = {});
  /// Closes the queue: the sender task still writes what is queued, then ends.
  ~NoiseSocket();
  NoiseSocket(const NoiseSocket&) = delete;
  NoiseSocket& operator=(const NoiseSocket&) = delete;

  /// Queues one frame's plaintext (waiting while 8 are queued) and waits for
  /// its outcome. ChannelClosed when the sender task is gone. Any task may
  /// call it, also several at once; the returned task does not need the
  /// socket to stay alive.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, EncryptSendError>> send_frame(
      SharedBytes plaintext);

  /// Decrypts one received frame (ciphertext and tag) in place and returns
  /// the same buffer holding its plaintext. Frames are decrypted one at a
  /// time in the order callers get here; each success uses the next read
  /// counter as nonce (eight zero bytes, then the counter big-endian), a
  /// failure uses none, so the next frame is tried with the same nonce.
  /// CounterExhausted once the counter reaches noise::kCounterLimit (it
  /// never wraps: the client must connect again); Decrypt
  /// with the cipher's failure kind otherwise (BadInput for a frame shorter
  /// than the tag, AuthFailed for a tag that does not match). The frame is
  /// released on every failure.
  [[nodiscard]] std::expected<ferrule::ferrobase::binary::Bytes, ferrule::ferrobase::noise::NoiseError>
  decrypt_frame(ferrule::ferrobase::binary::Bytes frame);

  /// The cipher of received frames.
  [[nodiscard]] const std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher>& receive_cipher()
      const noexcept {
    return receive_cipher_;
  }

  /// Whether the sender task has ended.
  [[nodiscard]] bool is_sender_finished() const noexcept { return sender_finished_->load(); }

 private:
  [[nodiscard]] static ferrule::ferrobase::support::Task<std::expected<void, EncryptSendError>> send_through(
      std::shared_ptr<detail::JobQueue> queue, SharedBytes plaintext);

  std::shared_ptr<detail::JobQueue> queue_;
  std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> receive_cipher_;
  std::shared_ptr<std::atomic<bool>> sender_finished_;
  /// Guards read_counter_; never held across a wait.
  std::mutex read_mutex_;
  std::uint32_t read_counter_ = 0;
};

}  // namespace ferrule::ferrobase::socket

#endif  // FERRULE_FERROBASE_SRC_SOCKET_NOISE_SOCKET_H
