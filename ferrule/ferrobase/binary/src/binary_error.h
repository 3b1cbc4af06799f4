// binary_error.h - the one error type of the node codec, the attribute
// readers, payload unpacking and the node stream.
//
// BinaryError is move-only: copies go through clone(). It has a display
// text (message()), a debug form (debug_string()) and, for Io, InvalidUtf8
// and Jid, the wrapped error as its cause (cause(), a link of the chain of
// support/error_chain.h):
//
//   BinaryError::jid(JidError::parse(IntErrorKind::Empty))
//     .message()                  -> "JID parsing error: Failed to parse component: ..."
//     .cause()->source()          -> the ParseIntError
#ifndef FERRULE_FERROBASE_BINARY_SRC_BINARY_ERROR_H
#define FERRULE_FERROBASE_BINARY_SRC_BINARY_ERROR_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/utf8.h"
#include "ferrule/ferrobase/support/io_error.h"

namespace ferrule::ferrobase::support {
class ErrorObject;
template <class E>
class ErrorValue;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::binary {

/// The codec's I/O errors are the program's one I/O error type.
using IoError = ferrule::ferrobase::support::IoError;
using ferrule::ferrobase::support::IoKind;

class BinaryError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    InvalidToken,
    InvalidNode,
    NonStringKey,
    AttrParse,
    MissingAttr,
    InvalidUtf8,
    Zlib,
    Jid,
    UnexpectedEof,
    EmptyData,
    LeftoverData,
    AttrList,
    MaxDepthExceeded,
    PlanMismatch,
    UnexpectedFormatByte,
  };

  [[nodiscard]] static BinaryError io(IoError error);
  [[nodiscard]] static BinaryError invalid_token(std::uint8_t byte) { return BinaryError(Kind::InvalidToken, byte); }
  [[nodiscard]] static BinaryError invalid_node() { return BinaryError(Kind::InvalidNode, {}); }
  [[nodiscard]] static BinaryError non_string_key() { return BinaryError(Kind::NonStringKey, {}); }
  [[nodiscard]] static BinaryError attr_parse(std::string text) { return BinaryError(Kind::AttrParse, std::move(text)); }
  [[nodiscard]] static BinaryError missing_attr(std::string key) { return BinaryError(Kind::MissingAttr, std::move(key)); }
  [[nodiscard]] static BinaryError invalid_utf8(Utf8Error error);
  [[nodiscard]] static BinaryError zlib(std::string text) { return BinaryError(Kind::Zlib, std::move(text)); }
  [[nodiscard]] static BinaryError jid(JidError error);
  [[nodiscard]] static BinaryError unexpected_eof() { return BinaryError(Kind::UnexpectedEof, {}); }
  [[nodiscard]] static BinaryError empty_data() { return BinaryError(Kind::EmptyData, {}); }
  [[nodiscard]] static BinaryError leftover_data(std::size_t count) { return BinaryError(Kind::LeftoverData, count); }
  [[nodiscard]] static BinaryError attr_list(std::vector<BinaryError> errors) {
    return BinaryError(Kind::AttrList, std::move(errors));
  }
  [[nodiscard]] static BinaryError max_depth_exceeded() { return BinaryError(Kind::MaxDepthExceeded, {}); }
  [[nodiscard]] static BinaryError plan_mismatch() { return BinaryError(Kind::PlanMismatch, {}); }
  [[nodiscard]] static BinaryError unexpected_format_byte(std::uint8_t byte) {
    return BinaryError(Kind::UnexpectedFormatByte, byte);
  }
  /// Zlib holding the display text of `error`.
  [[nodiscard]] static BinaryError zlib_from_io(IoError error) { return zlib(std::move(error.text)); }
  /// Io (kind Other) for an allocation that failed while decoding: the
  /// decoders report it instead of letting std::bad_alloc escape. Allocates
  /// nothing (the error is made once, at start-up).
  [[nodiscard]] static BinaryError out_of_memory() noexcept;
  /// The text of out_of_memory() (short enough to need no allocation).
  static constexpr std::string_view kOutOfMemoryText = "out of memory";

  BinaryError(BinaryError&&) noexcept = default;
  BinaryError& operator=(BinaryError&&) noexcept = default;
  BinaryError(const BinaryError&) = delete;
  BinaryError& operator=(const BinaryError&) = delete;
  ~BinaryError() = default;

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The variant name ("InvalidToken", ...).
  [[nodiscard]] std::string_view kind_name() const noexcept;

  /// Payload accessors; each is valid only for the kinds that carry it.
  [[nodiscard]] std::uint8_t byte() const { return std::get<std::uint8_t>(payload_); }
  [[nodiscard]] std::size_t count() const { return std::get<std::size_t>(payload_); }
  [[nodiscard]] const std::string& text() const { return std::get<std::string>(payload_); }
  [[nodiscard]] const IoError& io_error() const;
  [[nodiscard]] const Utf8Error& utf8_error() const;
  [[nodiscard]] const JidError& jid_error() const;
  [[nodiscard]] const std::vector<BinaryError>& errors() const { return std::get<std::vector<BinaryError>>(payload_); }

  /// The display text, e.g. "Invalid token read from stream: 242".
  [[nodiscard]] std::string to_string() const;
  /// The display text (the same as to_string()).
  [[nodiscard]] std::string message() const { return to_string(); }
  /// The debug form, e.g. InvalidToken(242), MissingAttr("id"),
  /// AttrList([MissingAttr("id"), ..]).
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  /// The wrapped error of Io, InvalidUtf8 and Jid; null for the others (an
  /// AttrList's elements are its content, not its cause).
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;

  /// An exact copy (wrapped errors are shared, they are immutable).
  [[nodiscard]] BinaryError clone() const;
  [[nodiscard]] static std::vector<BinaryError> clone_list(const std::vector<BinaryError>& list);

 private:
  // Wrapped errors are kept as shared chain links so that cause() can hand
  // them out and clone() can share them.
  using IoLink = std::shared_ptr<const ferrule::ferrobase::support::ErrorValue<IoError>>;
  using Utf8Link = std::shared_ptr<const ferrule::ferrobase::support::ErrorValue<Utf8Error>>;
  using JidLink = std::shared_ptr<const ferrule::ferrobase::support::ErrorValue<JidError>>;
  using Payload = std::variant<std::monostate, IoLink, std::uint8_t, std::string, Utf8Link, JidLink, std::size_t,
                               std::vector<BinaryError>>;
  BinaryError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

std::ostream& operator<<(std::ostream& out, const BinaryError& error);

/// The result of a codec operation.
template <typename T>
using BinaryResult = std::expected<T, BinaryError>;

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_BINARY_ERROR_H
