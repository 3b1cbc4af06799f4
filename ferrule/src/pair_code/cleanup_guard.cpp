#include "ferrule/src/pair_code/cleanup_guard.h"

#include <utility>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"

namespace ferrule::pair_code {

CleanupGuard::CleanupGuard(std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime,
                           ReleaseStep step) noexcept
    : runtime_(std::move(runtime)), step_(std::move(step)) {}

CleanupGuard::~CleanupGuard() {
  // A moved-from guard has no runtime and no step.
  if (!armed_ || !runtime_ || !step_) return;
  runtime_->spawn(step_(), "pair code cleanup");
}

std::optional<ferrule::ferrobase::support::Task<void>> CleanupGuard::disarm_and_take_release() {
  armed_ = false;
  if (!step_) return std::nullopt;
  return step_();
}

ferrule::ferrobase::support::Task<void> release_outstanding(CleanupGuard& guard) {
  auto release = guard.disarm_and_take_release();
  if (!release) co_return;
  co_await std::move(*release);
}

}  // namespace ferrule::pair_code
