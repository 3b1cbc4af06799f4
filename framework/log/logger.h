// logger.h - the process's one logger: configuration and installation.
//
// Features:
//  [x] filter directives, replaceable through the ORVO_LOG environment variable
//  [x] one line per record: "[" time " " LEVEL " " target "] " message
//  [x] a message rewriter that may replace every message before it is written
//  [x] the log file, started afresh on every run, beside the error stream
//  [x] the panic hook that appends one line per panic to the panic file
//  [x] warnings and errors written before the logger exists are kept and
//      written once it is installed
// Log target of this module: "loomwork_log::logger".
#ifndef FRAMEWORK_LOG_LOGGER_H
#define FRAMEWORK_LOG_LOGGER_H

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/log/level.h"

namespace framework::log {

/// What a message rewriter is told about a record.
struct RecordMeta {
  Level level = Level::Info;
  std::string_view target;
  std::string_view module_path;  ///< the same as the target for facade records
};

/// Returns a replacement for `message`, or nothing to keep it.
using MessageRewriter = std::function<std::optional<std::string>(const RecordMeta&, std::string_view message)>;
/// Given a panic payload as text, returns the text to record.
using PayloadFilter = std::function<std::string(std::string_view payload)>;

/// The name of the environment variable whose value replaces the filter.
inline constexpr std::string_view kFilterVariable = "ORVO_LOG";

/// The logger's settings. `LogConfig::make` gives the defaults.
struct LogConfig {
  std::string filter = "warn";
  std::optional<std::filesystem::path> log_file;
  std::optional<std::filesystem::path> panic_file;
  std::string name;
  std::string version;
  PayloadFilter payload_filter;     ///< empty: panic payloads are not recorded
  MessageRewriter message_rewriter; ///< empty: messages are written as they are

  [[nodiscard]] static LogConfig make(std::string name, std::string version);
};

/// Why init_logging did not install its logger.
struct LogError {
  std::string text;

  [[nodiscard]] std::string message() const { return text; }
};

/// Installs the logger (and, with a panic file, the panic hook). Fails when a
/// logger is already installed in this process; the installed one stays.
/// Warnings and errors written before (up to 64 of them) are written once the
/// logger is installed, through its filter and rewriter, after the warning
/// about a missing log file and before the "Starting" line.
[[nodiscard]] std::expected<void, LogError> init_logging(LogConfig config);

/// True once init_logging has installed a logger in this process.
[[nodiscard]] bool logger_installed() noexcept;

/// One log line, "\n" included. `time` is written in UTC to whole seconds.
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point time, Level level,
                                      std::string_view target, std::string_view message);

/// RFC 3339 in UTC with whole seconds, e.g. "2025-03-14T09:26:53Z".
[[nodiscard]] std::string rfc3339_seconds(std::chrono::system_clock::time_point time);

}  // namespace framework::log

#endif  // FRAMEWORK_LOG_LOGGER_H
