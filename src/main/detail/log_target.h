// log_target.h - the log target of the start-up code.
#ifndef SRC_MAIN_DETAIL_LOG_TARGET_H
#define SRC_MAIN_DETAIL_LOG_TARGET_H

#include <string_view>

namespace orvo::main::detail {

/// The target every record of the start-up code is logged under.
inline constexpr std::string_view kLogTarget = "orvo";

}  // namespace orvo::main::detail

#endif  // SRC_MAIN_DETAIL_LOG_TARGET_H
