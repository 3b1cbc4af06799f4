// log.h - named loggers of the engine (private to the library). A logger
// is made on first use from the default logger's sinks and level.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_CORE_DETAIL_LOG_H
#define FERRULE_FERROBASE_LIBSIGNAL_CORE_DETAIL_LOG_H

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace ferrobase_libsignal::core::detail {

/// Stops the program for a broken invariant with a fixed text.
[[noreturn]] void fatal(std::string_view text);

/// The logger of `target`, created once (thread-safe).
spdlog::logger& logger(std::string_view target);

inline constexpr std::string_view kSessionCipherLog = "ferrobase_libsignal::protocol::session_cipher";
inline constexpr std::string_view kSessionLog = "ferrobase_libsignal::protocol::session";
inline constexpr std::string_view kStateLog = "ferrobase_libsignal::protocol::state::session";
inline constexpr std::string_view kProtocolLog = "ferrobase_libsignal::protocol::protocol";
inline constexpr std::string_view kSenderKeysLog = "ferrobase_libsignal::protocol::sender_keys";
inline constexpr std::string_view kGroupCipherLog = "ferrobase_libsignal::protocol::group_cipher";

}  // namespace ferrobase_libsignal::core::detail

#endif  // FERRULE_FERROBASE_LIBSIGNAL_CORE_DETAIL_LOG_H
