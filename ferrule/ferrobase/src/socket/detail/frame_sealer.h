// frame_sealer.h - seals a burst of frames, here or on the blocking pool.
//
// The sender task plans a burst (each frame's plaintext, counter and place in
// the outbound storage) and has it sealed: on its own thread when every frame
// is small, otherwise by a worker on the blocking pool that takes the whole
// burst in one hop. The worker publishes its progress frame by frame, so the
// task writes the first frames while the worker seals the next ones:
//
//   sealer.orders().push_back({plaintext, counter, offset});
//   sealer.start_on_pool(buffer.storage());
//   auto progress = sealer.progress();
//   if (!progress.reached(n)) progress = co_await sealer.wait_until(n);
//   // progress.sealed frames are done; once finished, progress.error says
//   // why the next one failed, and !progress.has_result that the worker
//   // gave no result at all
//
// The hand-over in both directions is a few atomics: no lock, no channel,
// no allocation. The worker stays awake for a short while after a burst
// (spinning, then asleep on its own wake-up), so the bursts of a stream do
// not each pay for waking a pool thread; the task looks for progress between
// the runtime's other handlers before it parks its continuation.
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_FRAME_SEALER_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_FRAME_SEALER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/noise/src/crypto_provider.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::socket::detail {

/// One frame to seal: its plaintext, its counter, and where in the outbound
/// storage its ciphertext and tag go (plaintext length + 16 bytes).
struct SealOrder {
  ferrule::ferrobase::binary::SharedBytes plaintext;
  std::uint32_t counter = 0;
  std::size_t offset = 0;
};

/// How a burst went: the frames sealed in order before the first failure,
/// and that failure.
struct SealOutcome {
  std::size_t sealed = 0;
  std::optional<ferrule::ferrobase::noise::AeadErrorKind> error;
};

/// Seals `orders` in order into `storage` (which holds every order's room)
/// and stops at the first failure.
[[nodiscard]] SealOutcome seal_orders(const ferrule::ferrobase::noise::Aes256GcmCipher& cipher,
                                      std::span<const SealOrder> orders, std::uint8_t* storage);

/// Where a burst on the pool stands.
struct SealProgress {
  /// Frames sealed, in order from the first.
  std::size_t sealed = 0;
  /// The worker is done with the burst (and has let go of its storage).
  bool finished = false;
  /// False when the worker ended without a result (the cipher threw, or
  /// the pool shut down before running it); only meaningful once finished.
  bool has_result = true;
  /// Why frame `sealed` failed; only once finished.
  std::optional<ferrule::ferrobase::noise::AeadErrorKind> error;

  /// Whether the task waiting for `frames` sealed frames can go on.
  [[nodiscard]] bool reached(std::size_t frames) const noexcept { return finished || sealed >= frames; }
};

struct FrameSealerState;

/// The sealer of one socket's frames; owned by its sender task.
class FrameSealer {
 public:
  /// For a task that runs on `runtime`. Pool jobs go to `blocking`; frames
  /// are sealed with `cipher`.
  FrameSealer(asio::any_io_executor runtime, asio::any_io_executor blocking,
              std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> cipher);
  /// Tells a worker that waits for the next burst to stop waiting.
  ~FrameSealer();
  FrameSealer(const FrameSealer&) = delete;
  FrameSealer& operator=(const FrameSealer&) = delete;

  /// The burst being planned. Reused from burst to burst; not to be changed
  /// from start_on_pool until the progress is finished.
  [[nodiscard]] std::vector<SealOrder>& orders() noexcept;

  /// Seals the planned burst into `storage` on the calling thread.
  [[nodiscard]] SealOutcome seal_here(std::uint8_t* storage) const;

  /// Hands the planned burst to the pool worker, which seals it into
  /// `storage` (keeping the storage until it is finished). One burst at a
  /// time: the previous one must be finished.
  void start_on_pool(std::shared_ptr<ferrule::ferrobase::binary::Bytes> storage);

  /// The current burst's progress, without waiting.
  [[nodiscard]] SealProgress progress() const;

  /// Returns once `frames` frames of the current burst are sealed or the
  /// burst is finished; resumes on the runtime given at construction.
  [[nodiscard]] ferrule::ferrobase::support::Task<SealProgress> wait_until(std::size_t frames);

 private:
  std::shared_ptr<FrameSealerState> state_;
};

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_FRAME_SEALER_H
