#include "src/main/panic_policy.h"

#include <cstdlib>

#include "framework/log/panic.h"

namespace orvo::main {

bool panic_may_unwind() {
  return framework::log::guarded_call_depth() != 0 ||
         framework::log::current_thread_name().starts_with(kImageLoaderThreadPrefix);
}

void install_panic_policy() {
  auto previous = framework::log::take_panic_hook();
  framework::log::set_panic_hook([previous = std::move(previous)](const framework::log::PanicInfo& info) {
    if (previous) previous(info);
    if (panic_may_unwind()) return;
    std::abort();  // fail fast: no unwinding, no further handlers
  });
}

}  // namespace orvo::main
