// io_error.h - the error of the data-folder code: a system error and its text.
#ifndef SRC_PATHS_IO_ERROR_H
#define SRC_PATHS_IO_ERROR_H

#include <string>
#include <system_error>

namespace orvo::paths {

/// A failed file-system operation: the system's error code and the text shown
/// to the user and the log (the code's own text unless a step says more).
struct IoError {
  std::error_code code;
  std::string text;

  /// An error with the code's own text.
  [[nodiscard]] static IoError from(std::error_code code) { return IoError{code, code.message()}; }
  /// The current errno.
  [[nodiscard]] static IoError from_errno();
};

}  // namespace orvo::paths

#endif  // SRC_PATHS_IO_ERROR_H
