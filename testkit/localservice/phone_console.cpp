#include "testkit/localservice/phone_console.h"

#include <utility>

namespace testkit::localservice {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string sent_or_not(const PushScript& push, Script script, std::string_view what) {
  if (!push(std::move(script))) return "phone: no companion is connected to send " + std::string(what) + " to";
  return "phone: sent " + std::string(what);
}

}  // namespace

std::string phone_console_help() {
  return "phone: paste the text of the QR code orvo shows to scan it, or type the 8-character code orvo shows";
}

std::string answer_typed_line(PairingPhone& phone, std::string_view line, const PushScript& push) {
  const auto text = trimmed(line);
  if (text.empty()) return phone_console_help();
  if (text.find(',') != std::string_view::npos) {
    auto scanned = phone.scan(text);
    if (!scanned) return "phone: refused the QR code: " + scanned.error().message();
    return sent_or_not(push, std::move(*scanned), "pair-success");
  }
  auto entered = phone.enter_code(text);
  if (!entered) return "phone: refused the code: " + entered.error().message();
  return sent_or_not(push, std::move(*entered), "the code confirmation (primary_hello)");
}

}  // namespace testkit::localservice
