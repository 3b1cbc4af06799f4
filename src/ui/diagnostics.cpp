#include "src/ui/diagnostics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace orvo::ui::diagnostics {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_base64(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/' || c == '-' ||
         c == '_';
}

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

// Replaces every maximal run of `belongs` characters for which `is_key`
// holds (given the run) by "<key>", swallowing up to two "=" of padding.
template <class Belongs, class IsKey>
bool mask_runs(std::string& text, Belongs belongs, IsKey is_key) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!belongs(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && belongs(text[end])) ++end;
    const std::string_view run(text.data() + i, end - i);
    if (!is_key(run)) {
      out.append(run);
      i = end;
      continue;
    }
    out += "<key>";
    changed = true;
    i = end;
    for (int pad = 0; pad < 2 && i < text.size() && text[i] == '='; ++pad) ++i;
  }
  if (changed) text = std::move(out);
  return changed;
}

}  // namespace

std::optional<std::string> mask_key_material(std::string_view text) {
  std::string out(text);
  // A run of hexadecimal digits long enough for a 128-bit key, wherever it sits.
  const bool hex = mask_runs(out, is_hex, [](std::string_view run) { return run.size() >= 32; });
  // A base64 run long enough for a 240-bit value: letters with digits, with
  // "=" padding after it, or with the spread of characters random data has.
  const bool base64 = mask_runs(out, is_base64, [&out](std::string_view run) {
    if (run.size() < 40) return false;
    const bool has_letter = std::any_of(run.begin(), run.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    if (!has_letter) return false;
    const bool has_digit = std::any_of(run.begin(), run.end(), is_digit);
    const auto next = static_cast<std::size_t>(run.data() + run.size() - out.data());
    const bool padded = next < out.size() && out[next] == '=';
    const bool has_upper = std::any_of(run.begin(), run.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    const bool has_lower = std::any_of(run.begin(), run.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    std::array<bool, 256> seen{};
    std::size_t distinct = 0;
    for (const char c : run) {
      auto& mark = seen[static_cast<unsigned char>(c)];
      if (!mark) ++distinct;
      mark = true;
    }
    return has_digit || padded || (has_upper && has_lower && distinct >= 22);
  });
  if (!hex && !base64) return std::nullopt;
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
