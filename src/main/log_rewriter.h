// log_rewriter.h - what the application lets into its log lines.
#ifndef SRC_MAIN_LOG_REWRITER_H
#define SRC_MAIN_LOG_REWRITER_H

#include <optional>
#include <string>
#include <string_view>

#include "framework/log/logger.h"

namespace orvo::main {

/// The default log filter, by the `verbose` option.
inline constexpr std::string_view kVerboseFilter = "info,orvo=debug,ferrule=debug,ferrobase=debug";
inline constexpr std::string_view kOrdinaryFilter = "warn,orvo=info,loomwork_fonts=info,Client=info,clipboard=error";

/// The application's message rewriter: protocol-library records become short
/// diagnostic texts; in every other record key material becomes "<key>" and
/// runs of seven or more digits become "<number>". Nothing when the message
/// may be written as it is.
[[nodiscard]] std::optional<std::string> rewrite_log_message(const framework::log::RecordMeta& record,
                                                             std::string_view message);

}  // namespace orvo::main

#endif  // SRC_MAIN_LOG_REWRITER_H
