// cli.h - the command line: a few flags, one optional target, one subcommand.
#ifndef SRC_MAIN_CLI_H
#define SRC_MAIN_CLI_H

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "src/backend/service_override.h"

namespace orvo::main {

/// The program's name and version, as the command line and the log show them.
inline constexpr const char* kProgramName = "orvo";
inline constexpr const char* kVersion = "1.5.0";

/// The parsed command line.
struct Cli {
  bool verbose = false;
  bool start_hidden = false;
  bool toast_activated = false;
  bool after_update = false;
  std::optional<std::string> demo_size;  ///< not used by start-up: the shell reads the raw argument
  std::optional<std::string> target;
  bool reload_themes = false;  ///< the subcommand `reload-themes`
  /// The local test service named by the hidden developer options
  /// (developer_options.h); absent in every ordinary start.
  std::optional<backend::ServiceOverride> developer_service;
};

/// What to print, and the status to end with, instead of starting: the help
/// and version texts (standard output, status 0) or a parse error (error
/// output, status 2).
struct CliExit {
  int status = 2;
  std::string text;
  bool to_stdout = false;
};

/// Parses the arguments; the first one is the program path.
[[nodiscard]] std::expected<Cli, CliExit> parse_cli(const std::vector<std::string>& args);

/// The arguments without "-Embedding" and "/Embedding" (ASCII case ignored),
/// which the system adds when it starts the program for a notification answer.
[[nodiscard]] std::vector<std::string> strip_embedding_arg(std::vector<std::string> args);

}  // namespace orvo::main

#endif  // SRC_MAIN_CLI_H
