// location.h - reading a position from the share-location form.
//
// The first field of the form takes coordinates in several notations
// (decimal, with hemisphere letters, degrees-minutes-seconds) or a link of a
// known map service; the form becomes the location that is sent.
#ifndef SRC_LOCATION_LOCATION_H
#define SRC_LOCATION_LOCATION_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::location {

/// Why the coordinates field could not be read. The dialog shows a hint for
/// every code but Empty.
enum class ParseError : std::uint8_t {
  Empty = 0,         ///< nothing typed yet
  Unrecognised = 1,  ///< neither coordinates nor a known map link
  OutOfRange = 2,    ///< latitude beyond +-90 or longitude beyond +-180
};

/// A parsed position and the label a map link carried (possibly empty).
struct ParsedLocation {
  double latitude = 0;
  double longitude = 0;
  std::string label;
};

/// Reads plain coordinates or a map link.
[[nodiscard]] std::expected<ParsedLocation, ParseError> parse(std::string_view input);

/// The computer's position after the user pressed the locate button.
struct PositionFix {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;  ///< metres
};

/// The dialog's fields.
struct LocationForm {
  std::optional<PositionFix> fix;
  std::string input;    ///< coordinates or a map link
  std::string name;     ///< optional
  std::string address;  ///< optional
};

/// The location that is sent.
struct SharedLocation {
  double latitude = 0;
  double longitude = 0;
  std::string name;
  std::optional<std::string> address;
  std::optional<double> accuracy;
};

/// The text the locate button puts into the field: both numbers with six
/// decimals, joined by ", ".
[[nodiscard]] std::string format_fix(const PositionFix& fix);

/// The form as the location to send, or the parse error of its first field.
/// The accuracy is kept only while the field still holds the button's text.
[[nodiscard]] std::expected<SharedLocation, ParseError> shared_location_from_form(const LocationForm& form);

}  // namespace orvo::location

#endif  // SRC_LOCATION_LOCATION_H
