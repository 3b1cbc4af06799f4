// startup.h - the process's start-up sequence, its early exits and the
// start-up failure report.
//
// run_startup brings the application up in a fixed order: command line, data
// folders, the running-copy check (a later start hands its request over and
// ends), legacy moves, folders, logging, panic policy, installer hand-off,
// settings, fonts, language, application state, window; then, after the
// window, the lock is released and a waiting installer may start.
#ifndef SRC_MAIN_STARTUP_H
#define SRC_MAIN_STARTUP_H

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvo::main {

/// The kinds of start-up failure.
enum class StartupErrorKind : std::uint8_t {
  AppCreation,  ///< a failure of the start-up itself (I/O, logger, application state)
  WindowSystem,
  EventLoop,
  NoGlConfig,
  GlContext,
  GlPainter,
};

/// A start-up failure: its kind and its display text.
struct StartupError {
  StartupErrorKind kind = StartupErrorKind::AppCreation;
  std::string text;

  [[nodiscard]] std::string message() const { return text; }
};

/// The debug form written after "Error: " on the error output.
[[nodiscard]] std::string debug_form(const StartupError& error);

/// Runs the start-up sequence with the process arguments (program path
/// first). Returns the exit status, or the failure that ends the start-up.
[[nodiscard]] std::expected<int, StartupError> run_startup(std::vector<std::string> args);

/// The failure report's text: headline, "Details: ..." and "The log may say
/// more: ...", separated by blank lines, in the interface language.
[[nodiscard]] std::string startup_failure_text(const StartupError& error, const std::filesystem::path& log_file);

/// Shows the failure report (on this platform: the error output and the log)
/// and writes "Error: " with the debug form. The process then ends with 1.
void show_startup_failure(const StartupError& error);

}  // namespace orvo::main

#endif  // SRC_MAIN_STARTUP_H
