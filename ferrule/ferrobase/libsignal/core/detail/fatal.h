// fatal.h - the stop for a broken invariant of the engine (private to the
// library).
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_DETAIL_FATAL_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_DETAIL_FATAL_H

#include <string_view>

namespace ferrule::ferrobase::libsignal::core::detail {

/// Writes `text` to standard error and aborts the program. Only for states
/// the engine's own code cannot reach; outside input never gets here.
[[noreturn]] void fatal(std::string_view text);

}  // namespace ferrule::ferrobase::libsignal::core::detail

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_DETAIL_FATAL_H
