#include "src/ui/phone_format.h"

namespace orvo::ui::util {

std::string format_phone_number(std::string_view digits) {
  if (digits.empty()) return {};
  return "+" + std::string(digits);
}

}  // namespace orvo::ui::util
