// duration_debug.h - the debug form of a duration: whole seconds and their
// fraction with the unit "s", or "ms", "µs" or "ns" under one second, the
// fraction written with as many digits as it needs:
//
//   debug_duration(90s)       -> "90s"
//   debug_duration(42500ms)   -> "42.5s"
//   debug_duration(1500us)    -> "1.5ms"
//   debug_duration(7ns)       -> "7ns"
#ifndef FERRULE_FERROBASE_SUPPORT_DURATION_DEBUG_H
#define FERRULE_FERROBASE_SUPPORT_DURATION_DEBUG_H

#include <chrono>
#include <string>

namespace ferrule::ferrobase::support {

/// The debug form of `duration`; a negative duration prints as "0ns".
[[nodiscard]] std::string debug_duration(std::chrono::nanoseconds duration);

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_DURATION_DEBUG_H
