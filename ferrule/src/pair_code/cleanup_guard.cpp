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

}  // namespace ferrule::pair_code
