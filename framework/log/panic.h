// panic.h - panics: the fatal end of a thread, with a hook that records it.
//
// A panic is raised by framework::log::panic() (a broken invariant) or by
// std::terminate (an exception nobody caught, a stray coroutine exception).
// The installed hook runs first (the logger's hook writes "panic.log"); when
// it returns, panic() unwinds the thread by throwing PanicUnwind, which only
// a guarded call catches. std::terminate always ends the process.
#ifndef FRAMEWORK_LOG_PANIC_H
#define FRAMEWORK_LOG_PANIC_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "framework/log/logger.h"

namespace framework::log {

/// What the panic hook is told.
struct PanicInfo {
  std::optional<std::string_view> payload;  ///< the message, when it is text
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

using PanicHook = std::function<void(const PanicInfo&)>;

/// Thrown by panic() after the hook returned, to unwind the panicking thread.
struct PanicUnwind {
  std::string payload;
};

/// Replaces the process's panic hook. Call during start-up, before threads.
void set_panic_hook(PanicHook hook);
/// Removes and returns the hook in force (empty when none is installed).
[[nodiscard]] PanicHook take_panic_hook();

/// Raises a panic on this thread: runs the hook, then throws PanicUnwind.
[[noreturn]] void panic(std::string_view payload,
                        std::source_location where = std::source_location::current());

/// Marks the calling thread as inside a guarded call (a call into a foreign
/// decoder that catches PanicUnwind and turns it into the decoder's error).
/// The panic policy lets panics unwind such threads instead of ending the process.
class GuardedCallScope {
 public:
  GuardedCallScope() noexcept;
  ~GuardedCallScope();
  GuardedCallScope(const GuardedCallScope&) = delete;
  GuardedCallScope& operator=(const GuardedCallScope&) = delete;
};
/// How many guarded calls the calling thread is inside.
[[nodiscard]] int guarded_call_depth() noexcept;

/// The name the panic line gives the calling thread: its own name, "main" for
/// the main thread, or "unnamed".
[[nodiscard]] std::string current_thread_name();
/// Names the calling thread. The whole name is used in panic lines; the
/// system's own thread name keeps its first 15 bytes.
void set_current_thread_name(std::string_view name);

/// The hook the logger installs: appends one panic line to `panic_file`.
[[nodiscard]] PanicHook make_file_panic_hook(std::filesystem::path panic_file, std::string name,
                                             std::string version, PayloadFilter payload_filter);

/// One panic line, "\n" included (exposed for tests).
[[nodiscard]] std::string format_panic_line(std::chrono::system_clock::time_point time,
                                            std::string_view name, std::string_view version,
                                            std::string_view thread, const PanicInfo& info,
                                            const PayloadFilter& payload_filter);

}  // namespace framework::log

#endif  // FRAMEWORK_LOG_PANIC_H
