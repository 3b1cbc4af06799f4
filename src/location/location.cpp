#include "src/location/location.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "ferrule/ferrobase/support/try.h"

namespace orvo::location {

namespace {

// [SECTION] text helpers

std::string_view trim(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      int value = 0;
      std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
      out += static_cast<char>(value);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// [SECTION] coordinates

struct Component {
  double value = 0;
  bool negative = false;
  bool has_value = false;
  int units = 0;  // 0: degrees only, 1: minutes seen, 2: seconds seen
  char hemisphere = 0;
};

bool read_number(std::string_view text, std::size_t& at, double& value) {
  std::size_t end = at;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  if (end == at) return false;
  const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, value);
  if (ec != std::errc() || ptr != text.data() + end) return false;
  at = end;
  return true;
}

// Skips a unit mark at `at` and returns 1 for degrees, 2 for minutes, 3 for
// seconds, 0 for none.
int read_unit(std::string_view text, std::size_t& at) {
  static constexpr std::array<std::pair<std::string_view, int>, 7> kMarks{{
      {"\xC2\xB0", 1}, {"\xC2\xBA", 1}, {"\xE2\x80\xB2", 2}, {"'", 2}, {"\xE2\x80\xB3", 3}, {"\"", 3}, {"''", 3}}};
  if (text.substr(at, 2) == "''") {
    at += 2;
    return 3;
  }
  for (const auto& [mark, unit] : kMarks) {
    if (text.substr(at, mark.size()) == mark) {
      at += mark.size();
      return unit;
    }
  }
  return 0;
}

[[nodiscard]] std::expected<ParsedLocation, ParseError> parse_coordinates(std::string_view text, std::string label = {}) {
  std::vector<Component> parts;
  char pending_hemisphere = 0;
  bool pending_minus = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '/') {
      ++at;
      continue;
    }
    if (c == '-' || c == '+') {
      pending_minus = c == '-';
      ++at;
      continue;
    }
    if (upper == 'N' || upper == 'S' || upper == 'E' || upper == 'W') {
      if (!parts.empty() && parts.back().hemisphere == 0 && pending_hemisphere == 0) {
        parts.back().hemisphere = upper;
      } else {
        pending_hemisphere = upper;
      }
      ++at;
      continue;
    }
    double number = 0;
    if (!read_number(text, at, number)) return std::unexpected(ParseError::Unrecognised);
    const int unit = read_unit(text, at);
    const bool continues = !parts.empty() && ((unit == 2 && parts.back().units < 1) || (unit == 3 && parts.back().units < 2));
    if (continues) {
      if (number >= 60) return std::unexpected(ParseError::OutOfRange);
      parts.back().value += number / (unit == 2 ? 60.0 : 3600.0);
      parts.back().units = unit - 1;
      continue;
    }
    if (unit == 2 || unit == 3) return std::unexpected(ParseError::Unrecognised);
    Component part;
    part.value = number;
    part.negative = pending_minus;
    part.hemisphere = pending_hemisphere;
    part.has_value = true;
    parts.push_back(part);
    pending_minus = false;
    pending_hemisphere = 0;
  }
  if (parts.size() != 2 || pending_hemisphere != 0) return std::unexpected(ParseError::Unrecognised);
  Component lat = parts[0];
  Component lon = parts[1];
  const auto is_ns = [](char h) { return h == 'N' || h == 'S'; };
  const auto is_ew = [](char h) { return h == 'E' || h == 'W'; };
  if ((lat.hemisphere != 0 && is_ew(lat.hemisphere)) || (lon.hemisphere != 0 && is_ns(lon.hemisphere))) {
    std::swap(lat, lon);
  }
  if ((lat.hemisphere != 0 && !is_ns(lat.hemisphere)) || (lon.hemisphere != 0 && !is_ew(lon.hemisphere))) {
    return std::unexpected(ParseError::Unrecognised);
  }
  double latitude = lat.value * (lat.negative ? -1 : 1) * (lat.hemisphere == 'S' ? -1 : 1);
  double longitude = lon.value * (lon.negative ? -1 : 1) * (lon.hemisphere == 'W' ? -1 : 1);
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180) {
    return std::unexpected(ParseError::OutOfRange);
  }
  return ParsedLocation{latitude, longitude, std::move(label)};
}

// [SECTION] map links

bool looks_like_link(std::string_view text) {
  return text.find("://") != std::string_view::npos || starts_with_ci(text, "www.") || starts_with_ci(text, "maps.");
}

struct Link {
  std::string_view path;
  std::vector<std::pair<std::string, std::string>> query;  // decoded
  std::string_view fragment;
};

Link split_link(std::string_view text) {
  Link link;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    link.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  std::string_view query;
  if (const auto mark = text.find('?'); mark != std::string_view::npos) {
    query = text.substr(mark + 1);
    text = text.substr(0, mark);
  }
  link.path = text;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    link.query.emplace_back(percent_decode(pair.substr(0, eq)),
                            eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return link;
}

std::optional<std::string> query_value(const Link& link, std::string_view key) {
  for (const auto& [k, v] : link.query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<ParsedLocation, ParseError> parse_link(std::string_view text) {
  const Link link = split_link(text);
  // A "q" (or "query") that is not coordinates names the place.
  std::string label;
  for (const char* key : {"q", "query"}) {
    if (const auto value = query_value(link, key); value && !parse_coordinates(*value)) {
      label = std::string(trim(*value));
      break;
    }
  }
  if (label.empty()) {
    if (const auto place = link.path.find("/place/"); place != std::string_view::npos) {
      const auto rest = link.path.substr(place + 7);
      label = percent_decode(rest.substr(0, rest.find('/')));
    }
  }
  if (const auto lat = query_value(link, "mlat"), lon = query_value(link, "mlon"); lat && lon) {
    return parse_coordinates(*lat + "," + *lon, label);
  }
  for (const char* key : {"q", "ll", "daddr", "query", "center", "destination", "where1", "cp"}) {
    auto value = query_value(link, key);
    if (!value) continue;
    for (char& c : *value) {
      if (c == '~') c = ',';  // "cp=lat~lon"
    }
    if (auto parsed = parse_coordinates(*value, label)) return parsed;
  }
  // "/@lat,lon,zoomz" in the path.
  if (const auto at = link.path.find("/@"); at != std::string_view::npos) {
    std::string_view rest = link.path.substr(at + 2);
    rest = rest.substr(0, rest.find('/'));
    const auto second_comma = rest.find(',', rest.find(',') + 1);
    if (auto parsed = parse_coordinates(rest.substr(0, second_comma), label)) return parsed;
  }
  // "#map=zoom/lat/lon".
  if (starts_with_ci(link.fragment, "map=")) {
    std::string_view rest = link.fragment.substr(4);
    const auto slash = rest.find('/');
    if (slash != std::string_view::npos) {
      if (auto parsed = parse_coordinates(rest.substr(slash + 1), label)) return parsed;
    }
  }
  return std::unexpected(ParseError::Unrecognised);
}

[[nodiscard]] std::expected<ParsedLocation, ParseError> parse_geo_uri(std::string_view text) {
  std::string_view rest = text.substr(4);
  std::string label;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    const std::string q = query_value(split_link(rest.substr(mark)), "q").value_or("");
    if (const auto open = q.find('('); open != std::string::npos && q.back() == ')') {
      label = q.substr(open + 1, q.size() - open - 2);
    }
    rest = rest.substr(0, mark);
  }
  rest = rest.substr(0, rest.find(';'));
  const auto second_comma = rest.find(',', rest.find(',') + 1);
  return parse_coordinates(rest.substr(0, second_comma), label);
}

}  // namespace

std::expected<ParsedLocation, ParseError> parse(std::string_view input) {
  const std::string_view text = trim(input);
  if (text.empty()) return std::unexpected(ParseError::Empty);
  if (starts_with_ci(text, "geo:")) return parse_geo_uri(text);
  if (looks_like_link(text)) return parse_link(text);
  return parse_coordinates(text);
}

std::string format_fix(const PositionFix& fix) { return fmt::format("{:.6f}, {:.6f}", fix.latitude, fix.longitude); }

std::expected<SharedLocation, ParseError> shared_location_from_form(const LocationForm& form) {
  ORVO_TRY(parsed, parse(form.input));
  SharedLocation shared;
  shared.latitude = parsed.latitude;
  shared.longitude = parsed.longitude;
  if (form.fix && trim(form.input) == format_fix(*form.fix)) shared.accuracy = form.fix->accuracy;
  const std::string_view name = trim(form.name);
  shared.name = name.empty() ? std::move(parsed.label) : std::string(name);
  if (const std::string_view address = trim(form.address); !address.empty()) shared.address = std::string(address);
  return shared;
}

}  // namespace orvo::location
