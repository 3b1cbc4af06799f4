// timestamp_error.h - reading a notification's decimal timestamp.
#ifndef FERRULE_FERROBASE_SRC_STANZA_TIMESTAMP_ERROR_H
#define FERRULE_FERROBASE_SRC_STANZA_TIMESTAMP_ERROR_H

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::stanza {

using binary::IntErrorKind;

/// A timestamp attribute whose text is not an unsigned 64-bit decimal.
class TimestampError {
 public:
  TimestampError(std::string value, IntErrorKind reason) : value_(std::move(value)), reason_(reason) {}

  /// The attribute text as received.
  [[nodiscard]] const std::string& value() const noexcept { return value_; }
  /// Why the digits were rejected (Empty, InvalidDigit or PosOverflow).
  [[nodiscard]] IntErrorKind reason() const noexcept { return reason_; }
  /// "invalid timestamp '<value>': <reason text>".
  [[nodiscard]] std::string message() const;

  friend bool operator==(const TimestampError&, const TimestampError&) = default;

 private:
  std::string value_;
  IntErrorKind reason_;
};

/// `text` read as an unsigned decimal: an optional leading '+', then one or
/// more ASCII digits, at most 2^64-1. An empty text is Empty; a lone sign, a
/// '-' or any other byte is InvalidDigit; a larger value is PosOverflow.
[[nodiscard]] std::expected<std::uint64_t, TimestampError> parse_timestamp(std::string_view text);

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_TIMESTAMP_ERROR_H
