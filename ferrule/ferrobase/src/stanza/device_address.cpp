#include "ferrule/ferrobase/src/stanza/device_address.h"

#include <charconv>

namespace ferrule::ferrobase::stanza {

void write_device_address(const binary::Jid& jid, std::string& out) {
  if (!jid.user.view().empty()) {
    out.append(jid.user.view());
    out.append(".0:");
    char digits[8];
    const auto result = std::to_chars(digits, digits + sizeof digits, jid.device);
    out.append(digits, result.ptr);
    out.push_back('@');
  }
  out.append(binary::jid::server_text(jid.server));
}

std::optional<char> QrPlatformCode::to_char() const noexcept {
  constexpr char kCodes[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 'd', 'e', 'f'};
  if (value >= sizeof kCodes) return std::nullopt;
  return kCodes[value];
}

}  // namespace ferrule::ferrobase::stanza
