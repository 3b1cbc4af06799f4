// panic_policy.h - what a panic does to the process.
#ifndef SRC_MAIN_PANIC_POLICY_H
#define SRC_MAIN_PANIC_POLICY_H

#include <string_view>

namespace orvo::main {

/// Threads of the interface toolkit's image loaders carry this name prefix.
inline constexpr std::string_view kImageLoaderThreadPrefix = "image-loader";

/// Whether a panic on the calling thread may unwind it (inside a guarded call
/// of a foreign decoder, or on an image-loading thread) rather than end the
/// process.
[[nodiscard]] bool panic_may_unwind();

/// Installs the panic policy over the hook in force (the logger's, which
/// writes the panic file): that hook runs first, then the process ends at
/// once unless the panic may unwind the thread.
void install_panic_policy();

}  // namespace orvo::main

#endif  // SRC_MAIN_PANIC_POLICY_H
