// phone_console.h - the scripted phone driven by typed lines, for
// orvo-localservice: a person pastes the QR code's text orvo shows (the
// phone "scans" it) or types the pairing code orvo shows (the phone
// "enters" it).
//
//   const auto said = answer_typed_line(phone, line, [&](Script s) { return service->push(std::move(s)); });
//   std::puts(said.c_str());
#ifndef TESTKIT_LOCALSERVICE_PHONE_CONSOLE_H
#define TESTKIT_LOCALSERVICE_PHONE_CONSOLE_H

#include <functional>
#include <string>
#include <string_view>

#include "testkit/localservice/pairing_rules.h"

namespace testkit::localservice {

/// Sends a script to the companion; false when none is connected.
using PushScript = std::function<bool(Script)>;

/// Acts on one typed line: text with commas is scanned as a QR code, a
/// word of eight characters is entered as a pairing code, an empty line
/// prints the help. Returns what to print.
[[nodiscard]] std::string answer_typed_line(PairingPhone& phone, std::string_view line, const PushScript& push);

/// What the console accepts, one line.
[[nodiscard]] std::string phone_console_help();

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PHONE_CONSOLE_H
