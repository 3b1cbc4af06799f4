// binary_error.h - the one error type of the node codec, the attribute
// readers, payload unpacking and the node stream.
//
// BinaryError is move-only: copies go through clone(), which copies I/O and
// JID errors by their texts.
#ifndef FERRULE_FERROBASE_BINARY_SRC_BINARY_ERROR_H
#define FERRULE_FERROBASE_BINARY_SRC_BINARY_ERROR_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/utf8.h"
#include "ferrule/ferrobase/support/io_error.h"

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

  [[nodiscard]] static BinaryError io(IoError error) { return BinaryError(Kind::Io, std::move(error)); }
  [[nodiscard]] static BinaryError invalid_token(std::uint8_t byte) { return BinaryError(Kind::InvalidToken, byte); }
  [[nodiscard]] static BinaryError invalid_node() { return BinaryError(Kind::InvalidNode, {}); }
  [[nodiscard]] static BinaryError non_string_key() { return BinaryError(Kind::NonStringKey, {}); }
  [[nodiscard]] static BinaryError attr_parse(std::string text) { return BinaryError(Kind::AttrParse, std::move(text)); }
  [[nodiscard]] static BinaryError missing_attr(std::string key) { return BinaryError(Kind::MissingAttr, std::move(key)); }
  [[nodiscard]] static BinaryError invalid_utf8(Utf8Error error) { return BinaryError(Kind::InvalidUtf8, error); }
  [[nodiscard]] static BinaryError zlib(std::string text) { return BinaryError(Kind::Zlib, std::move(text)); }
  [[nodiscard]] static BinaryError jid(JidError error) { return BinaryError(Kind::Jid, std::move(error)); }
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
  /// decoders report it instead of letting std::bad_alloc escape.
  [[nodiscard]] static BinaryError out_of_memory() noexcept {
    return BinaryError(Kind::Io, IoError::of_kind(IoKind::Other, std::string(kOutOfMemoryText)));
  }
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
  [[nodiscard]] const IoError& io_error() const { return std::get<IoError>(payload_); }
  [[nodiscard]] const Utf8Error& utf8_error() const { return std::get<Utf8Error>(payload_); }
  [[nodiscard]] const JidError& jid_error() const { return std::get<JidError>(payload_); }
  [[nodiscard]] const std::vector<BinaryError>& errors() const { return std::get<std::vector<BinaryError>>(payload_); }

  /// The display text, e.g. "Invalid token read from stream: 242".
  [[nodiscard]] std::string to_string() const;
  /// The display text (the same as to_string()).
  [[nodiscard]] std::string message() const { return to_string(); }
  /// The debug form, e.g. InvalidToken(242), MissingAttr("id").
  [[nodiscard]] std::string debug_string() const;

  /// A copy; I/O errors are copied as (code, display text) and JID errors
  /// become InvalidFormat holding their display text.
  [[nodiscard]] BinaryError clone() const;
  [[nodiscard]] static std::vector<BinaryError> clone_list(const std::vector<BinaryError>& list);

 private:
  using Payload = std::variant<std::monostate, IoError, std::uint8_t, std::string, Utf8Error, JidError, std::size_t,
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
