// usync_error.h - the failure of reading a usync answer or of checking it
// against the request.
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_ERROR_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_ERROR_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/binary_error.h"

namespace ferrule::ferrobase::iq::usync {

/// Why a usync answer was refused. Copyable; the attribute errors that
/// caused an Attributes failure stay reachable through cause().
class UsyncParseError {
 public:
  enum class Kind : std::uint8_t {
    /// A required element, attribute or text is absent ("USync response is
    /// missing <list>", "USync device is missing 'id'", ...).
    Missing,
    /// A number above the range of its field ("'id' value 70000 exceeds u16").
    OutOfRange,
    /// The attribute reader's collected errors (numbers, JIDs, booleans).
    Attributes,
    /// An element holds content of the wrong form or a value of the wrong
    /// kind ("<lid> contains a non-LID 'val' attribute").
    Invalid,
    /// More elements or bytes than a reader accepts from the server.
    TooLarge,
    /// A protocol-level error of the result section ("usync lid error 429").
    Protocol,
    /// A requested user is absent from a device-list answer.
    OmittedUser,
    /// A requested user came back with an empty device list.
    NoDevices,
  };

  [[nodiscard]] static UsyncParseError missing(std::string text) { return {Kind::Missing, std::move(text)}; }
  [[nodiscard]] static UsyncParseError out_of_range(std::string text) { return {Kind::OutOfRange, std::move(text)}; }
  [[nodiscard]] static UsyncParseError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  [[nodiscard]] static UsyncParseError too_large(std::string text) { return {Kind::TooLarge, std::move(text)}; }
  [[nodiscard]] static UsyncParseError protocol(std::string text) { return {Kind::Protocol, std::move(text)}; }
  [[nodiscard]] static UsyncParseError omitted_user(std::string text) { return {Kind::OmittedUser, std::move(text)}; }
  [[nodiscard]] static UsyncParseError no_devices(std::string text) { return {Kind::NoDevices, std::move(text)}; }
  /// An Attributes failure whose text is `cause`'s text.
  [[nodiscard]] static UsyncParseError attributes(binary::BinaryError cause);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The variant name ("Missing", "OutOfRange", ...).
  [[nodiscard]] std::string_view kind_name() const noexcept;
  /// The fixed text of the failure.
  [[nodiscard]] std::string message() const { return text_; }
  /// Kind("text"), e.g. Missing("USync response is missing <list>").
  [[nodiscard]] std::string debug_string() const;
  /// The attribute reader's error behind an Attributes failure, else null.
  [[nodiscard]] const binary::BinaryError* cause() const noexcept { return cause_.get(); }

  friend bool operator==(const UsyncParseError& a, const UsyncParseError& b) noexcept {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  UsyncParseError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::shared_ptr<const binary::BinaryError> cause_;
};

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_ERROR_H
