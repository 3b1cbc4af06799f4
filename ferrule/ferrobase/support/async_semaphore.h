// async_semaphore.h - a FIFO-fair counting semaphore for coroutines.
//
//   auto semaphore = AsyncSemaphore::create(4);
//   ORVO_CO_TRY(permit, co_await semaphore->acquire());
//   ... // the permit goes back when `permit` is destroyed
//
// A released permit goes to the oldest waiter before a newcomer can take
// it. A closed semaphore fails every waiting and every later acquire. A
// permit keeps its semaphore alive and may be moved to and dropped on any
// thread.
#ifndef FERRULE_FERROBASE_SUPPORT_ASYNC_SEMAPHORE_H
#define FERRULE_FERROBASE_SUPPORT_ASYNC_SEMAPHORE_H

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_hold.h"

namespace ferrule::ferrobase::support {

/// Why an acquire failed: the semaphore was closed.
struct SemaphoreClosed {
  [[nodiscard]] std::string message() const { return "semaphore closed"; }
};

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  [[nodiscard]] static std::shared_ptr<AsyncSemaphore> create(std::size_t permits);
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  /// Waits for one permit, in order of request; completes on the awaiting
  /// task's executor. Fails with SemaphoreClosed once the semaphore is closed.
  [[nodiscard]] Task<std::expected<AsyncHold, SemaphoreClosed>> acquire();
  /// A permit when one is free and nobody is queued.
  [[nodiscard]] std::optional<AsyncHold> try_acquire();

  /// Fails every waiter and every later acquire. Permits already out stay
  /// valid and go back as usual.
  void close();

  [[nodiscard]] std::size_t available() const;
  [[nodiscard]] std::size_t waiting() const;

 private:
  struct State;
  explicit AsyncSemaphore(std::size_t permits);
  /// A hold on one permit already taken from `available`.
  [[nodiscard]] AsyncHold permit();
  /// Gives a permit back: to the oldest waiter, or to the free count.
  static void release_permit(void* semaphore, bool shared) noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_ASYNC_SEMAPHORE_H
