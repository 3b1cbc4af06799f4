// filter.h - which records pass: a default level and per-target directives.
//
// Filter text: directives separated by ",". A bare level ("warn") sets the
// default; "name=level" sets the level of every target that begins with name.
// For a record the directive with the longest matching name decides.
#ifndef FRAMEWORK_LOG_FILTER_H
#define FRAMEWORK_LOG_FILTER_H

#include <string>
#include <string_view>
#include <vector>

#include "framework/log/level.h"

namespace framework::log {

class LogFilter {
 public:
  /// Parses `text`. A malformed directive is skipped and described in
  /// `problems` (one line each) so that the caller can warn about it.
  [[nodiscard]] static LogFilter parse(std::string_view text, std::vector<std::string>* problems = nullptr);

  /// The level that applies to records of `target`.
  [[nodiscard]] Level level_for(std::string_view target) const noexcept;
  /// True when a record of `level` and `target` passes.
  [[nodiscard]] bool allows(Level level, std::string_view target) const noexcept {
    return level != Level::Off && level <= level_for(target);
  }
  /// The most verbose level named by any directive (the default included).
  [[nodiscard]] Level max_level() const noexcept;

 private:
  struct Directive {
    std::string name;
    Level level;
  };
  Level default_level_ = Level::Error;
  std::vector<Directive> directives_;
};

}  // namespace framework::log

#endif  // FRAMEWORK_LOG_FILTER_H
