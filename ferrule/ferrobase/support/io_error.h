// io_error.h - the program's one I/O error: what failed, as an error code
// (a system error, or one of the kinds below for errors that are not the
// system's), and the text shown to the user and written to the log.
//
//   return std::unexpected(IoError::from_errno());              // right after the failing call
//   return std::unexpected(IoError::of_kind(IoKind::UnexpectedEof, "stream ended early"));
#ifndef FERRULE_FERROBASE_SUPPORT_IO_ERROR_H
#define FERRULE_FERROBASE_SUPPORT_IO_ERROR_H

#include <string>
#include <system_error>

namespace ferrule::ferrobase::support {

/// Kinds of I/O failure that no system error code names.
enum class IoKind : int {
  InvalidData = 1,    ///< the bytes read do not make a valid value
  UnexpectedEof = 2,  ///< the input ended before the value did
  Other = 3,          ///< anything else, described by the text
};

/// The category of IoKind codes ("io"); its names are the kinds' names.
[[nodiscard]] const std::error_category& io_kind_category() noexcept;
[[nodiscard]] inline std::error_code make_error_code(IoKind kind) noexcept {
  return {static_cast<int>(kind), io_kind_category()};
}

struct IoError {
  std::error_code code;
  std::string text;

  /// An error with the code's own text.
  [[nodiscard]] static IoError from(std::error_code code) { return IoError{code, code.message()}; }
  /// The current errno, with its text; call it right after the failing call.
  [[nodiscard]] static IoError from_errno();
  /// An error of one of the non-system kinds, with its own text.
  [[nodiscard]] static IoError of_kind(IoKind kind, std::string text) {
    return IoError{make_error_code(kind), std::move(text)};
  }

  /// The display text.
  [[nodiscard]] const std::string& message() const noexcept { return text; }
  /// Whether the code is the given non-system kind.
  [[nodiscard]] bool is(IoKind kind) const noexcept { return code == make_error_code(kind); }
  /// `Custom { kind: InvalidData, error: "text" }` for the non-system kinds,
  /// `Os { code: 2, message: "text" }` for system errors.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace ferrule::ferrobase::support

template <>
struct std::is_error_code_enum<ferrule::ferrobase::support::IoKind> : std::true_type {};

#endif  // FERRULE_FERROBASE_SUPPORT_IO_ERROR_H
