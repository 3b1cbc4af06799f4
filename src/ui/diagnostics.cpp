#include "src/ui/diagnostics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace orvo::ui::diagnostics {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool is_protocol_target(std::string_view target) noexcept {
  const auto first = target.substr(0, target.find("::"));
  return first == "ferrule" || first.starts_with("ferrule_") || first == "ferrobase" ||
         first.starts_with("ferrobase_") || first == "ferroschema";
}

std::optional<std::string> mask_long_numbers(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end - i >= 7) {
      out += "<number>";
      changed = true;
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  if (!changed) return std::nullopt;
  return out;
}

namespace {

// [SECTION] key material
//
// What counts as key material, and why paths are left alone:
//  - Candidates are maximal runs of the characters keys are written with:
//    letters, digits, "+" and "/" (standard base64) and "-" and "_" (URL-safe
//    base64); hexadecimal is a subset. Up to two "=" right after a run are
//    its base64 padding (a short run before "=" is a name in "name=value",
//    never a key, and keeps its "=").
//  - A run followed by "." and a letter or digit names a file (its extension
//    follows). The program never names files after secrets (cache files are
//    named by content hashes, account folders by account ids), so such runs,
//    and the folders before them in the same run, stay readable: a start-up
//    failure must name the file the user has to move.
//  - A run that holds "/" is a path unless it ends in padding. Every 16-, 32-
//    and 64-byte secret written in standard base64 ends in "=", so secrets
//    keep being masked while "state/brenmoor/orvo/accounts/1/archive" stays.
//  - Otherwise a run holding 32 or more hexadecimal digits in a row (a
//    128-bit key or more) is a key, and so is a run of 40 or more characters (240 bits of base64)
//    that ends in padding or has a piece (between "-", "_" and "+") that mixes
//    letters and digits the way random data does. Dashed words and numbers
//    such as "orvo-process-1234-ALegacyConflict..." are not keys.
// Long digit runs inside paths (account folders named by phone numbers or
// LIDs) are masked by the number rule, which applies everywhere.

bool is_key_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/' || c == '-' ||
         c == '_';
}
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr std::size_t kMinHexKey = 32;
constexpr std::size_t kMinBase64Key = 40;

// Whether some piece of `run` between "-", "_" and "+" has both a letter and a digit.
bool has_mixed_piece(std::string_view run) {
  bool letter = false;
  bool digit = false;
  for (const char c : run) {
    if (c == '-' || c == '_' || c == '+') {
      if (letter && digit) return true;
      letter = digit = false;
      continue;
    }
    letter = letter || is_letter(c);
    digit = digit || is_digit(c);
  }
  return letter && digit;
}

// Whether `run` holds `length` or more hexadecimal digits in a row.
bool has_hex_stretch(std::string_view run, std::size_t length) {
  std::size_t stretch = 0;
  for (const char c : run) {
    stretch = is_hex(c) ? stretch + 1 : 0;
    if (stretch >= length) return true;
  }
  return false;
}

bool is_key_run(std::string_view run, bool padded, bool names_a_file) {
  if (names_a_file) return false;
  if (run.find('/') != std::string_view::npos) return padded && run.size() >= kMinBase64Key;
  if (has_hex_stretch(run, kMinHexKey)) return true;
  return run.size() >= kMinBase64Key && (padded || has_mixed_piece(run));
}

}  // namespace

std::optional<std::string> mask_key_material(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_key_char(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_key_char(text[end])) ++end;
    std::size_t padded_end = end;
    while (padded_end < text.size() && padded_end - end < 2 && text[padded_end] == '=') ++padded_end;
    const bool padded = padded_end > end;
    const bool names_a_file =
        padded_end + 1 < text.size() && text[padded_end] == '.' && is_alnum(text[padded_end + 1]);
    const std::string_view run = text.substr(i, end - i);
    if (is_key_run(run, padded, names_a_file)) {
      out += "<key>";
      changed = true;
      i = padded_end;
      continue;
    }
    out.append(run);
    i = end;
  }
  if (!changed) return std::nullopt;
  return out;
}

std::string rewrite_protocol_message(std::string_view message) {
  // Recognised failures, by a phrase of the protocol library's message.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kKnown = {{
      {"rate-overlimit", "the service asked to slow down (rate limit)"},
      {"rate limit", "the service asked to slow down (rate limit)"},
      {"handshake", "the secure handshake with the service failed"},
      {"tls", "the TLS connection to the service failed"},
      {"proxy", "the connection through the proxy failed"},
      {"websocket", "the WebSocket connection to the service failed"},
      {"timed out", "the connection to the service timed out"},
      {"pairing signature", "the phone's pairing signature did not match"},
      {"snapshot mac", "an app-state snapshot failed its integrity check"},
  }};
  const auto text = lower(message);
  for (const auto& [phrase, replacement] : kKnown) {
    if (text.find(phrase) != std::string::npos) return std::string(replacement);
  }
  return "protocol diagnostic (private details omitted)";
}

}  // namespace orvo::ui::diagnostics
