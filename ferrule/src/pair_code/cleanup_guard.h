// cleanup_guard.h - the pair-code flow's cleanup on every way out: while the
// guard is armed, dropping it starts the flow's release step as a task of
// its own on the client's runtime. Dropping never waits, so it is safe
// inside any task; the step runs later and owns everything it uses.
//
//   CleanupGuard guard(runtime, [client, ref] { return release_pair_code(client, ref); });
//   ...                       // an early return or error cleans up
//   guard.disarm();           // the flow finished: nothing to clean up
//   co_await release_outstanding(guard);   // or: release now, in order, and wait
#ifndef FERRULE_SRC_PAIR_CODE_CLEANUP_GUARD_H
#define FERRULE_SRC_PAIR_CODE_CLEANUP_GUARD_H

#include <functional>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::runtime {
class AsyncRuntime;
}  // namespace ferrule::ferrobase::runtime

namespace ferrule::pair_code {

class CleanupGuard {
 public:
  /// Makes the release task. It must hold its own handles (the client, the
  /// payload) by value: it runs after the guard and its owner are gone.
  using ReleaseStep = std::move_only_function<ferrule::ferrobase::support::Task<void>()>;

  /// An armed guard.
  CleanupGuard(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime, ReleaseStep step) noexcept;
  CleanupGuard(CleanupGuard&&) noexcept = default;
  CleanupGuard& operator=(CleanupGuard&&) = delete;
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;
  /// Starts the release task when still armed.
  ~CleanupGuard();

  /// Dropping the guard does nothing from now on.
  void disarm() noexcept { armed_ = false; }
  /// Disarms the guard and makes its release task for the caller to await
  /// (none for a moved-from guard).
  [[nodiscard]] std::optional<ferrule::ferrobase::support::Task<void>> disarm_and_take_release();
  [[nodiscard]] bool armed() const noexcept { return armed_; }

 private:
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime_;
  ReleaseStep step_;
  bool armed_ = true;
};

/// The request's own release of its outstanding code: disarms the guard
/// first (dropping it later starts nothing), then runs the release step and
/// completes when it has. Called once the request found that the outstanding
/// code is still its own; the step itself leaves a newer code alone.
[[nodiscard]] ferrule::ferrobase::support::Task<void> release_outstanding(CleanupGuard& guard);

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_CLEANUP_GUARD_H
