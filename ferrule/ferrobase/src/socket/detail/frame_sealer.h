// frame_sealer.h - seals a batch of frames, here or on the blocking pool.
//
// The sender task plans a batch (each frame's plaintext, counter and place in
// the outbound storage) and has the whole batch sealed in one go: on its own
// thread when every frame is small, otherwise in one hop to a worker on the
// blocking pool, which seals every frame of the batch and hands back once.
// The worker stays awake for a short while after a batch, so the frames of a
// burst do not each pay for waking a pool thread:
//
//   sealer.orders().push_back({plaintext, counter, offset});
//   auto outcome = co_await sealer.seal_on_pool(buffer.storage());
//   if (!outcome) ...                    // the pool job ended without a result
//   // outcome->sealed frames are done; outcome->error says why the next failed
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

/// How a batch went: the frames sealed in order before the first failure,
/// and that failure.
struct SealOutcome {
  std::size_t sealed = 0;
  std::optional<ferrule::ferrobase::noise::AeadErrorKind> error;
};

/// Seals `orders` in order into `storage` (which holds every order's room)
/// and stops at the first failure.
[[nodiscard]] SealOutcome seal_orders(const ferrule::ferrobase::noise::Aes256GcmCipher& cipher,
                                      std::span<const SealOrder> orders, std::uint8_t* storage);

struct FrameSealerState;

/// The sealer of one socket's frames; owned by its sender task.
class FrameSealer {
 public:
  /// For a task that runs on `runtime`. Pool jobs go to `blocking`; frames
  /// are sealed with `cipher`.
  FrameSealer(asio::any_io_executor runtime, asio::any_io_executor blocking,
              std::shared_ptr<const ferrule::ferrobase::noise::Aes256GcmCipher> cipher);
  /// Tells a worker that waits for the next batch to stop waiting.
  ~FrameSealer();
  FrameSealer(const FrameSealer&) = delete;
  FrameSealer& operator=(const FrameSealer&) = delete;

  /// The batch being planned. Reused from batch to batch; not to be touched
  /// while seal_on_pool runs.
  [[nodiscard]] std::vector<SealOrder>& orders() noexcept;

  /// Seals the planned batch into `storage` on the calling thread.
  [[nodiscard]] SealOutcome seal_here(std::uint8_t* storage) const;

  /// Seals the planned batch into `storage` on the blocking pool, in one hop
  /// for the whole batch, and resumes on the runtime. To be awaited by a
  /// coroutine on the runtime given at construction. Empty when
  /// the pool job ended without a result (the cipher threw, or the pool shut
  /// down before running it).
  [[nodiscard]] ferrule::ferrobase::support::Task<std::optional<SealOutcome>> seal_on_pool(
      std::shared_ptr<ferrule::ferrobase::binary::Bytes> storage);

 private:
  std::shared_ptr<FrameSealerState> state_;
};

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_FRAME_SEALER_H
