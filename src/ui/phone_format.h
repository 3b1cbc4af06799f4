// phone_format.h - phone numbers as the interface shows them.
#ifndef SRC_UI_PHONE_FORMAT_H
#define SRC_UI_PHONE_FORMAT_H

#include <string>
#include <string_view>

namespace orvo::ui::util {

/// A phone number (digits only) for display: "+" and the digits; empty for
/// an empty number. Grouping by country arrives with the text toolkit.
[[nodiscard]] std::string format_phone_number(std::string_view digits);

}  // namespace orvo::ui::util

#endif  // SRC_UI_PHONE_FORMAT_H
