#include "framework/log/filter.h"

#include <algorithm>
#include <cctype>

namespace framework::log {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string_view level_label(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

std::optional<Level> parse_level(std::string_view text) noexcept {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"off", Level::Off},     {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [name, level] : kNames) {
    if (equals_ignoring_case(text, name)) return level;
  }
  return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view text, std::vector<std::string>* problems) {
  LogFilter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto piece = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (piece.empty()) continue;
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) {
      if (const auto level = parse_level(piece)) {
        filter.default_level_ = *level;
      } else if (problems != nullptr) {
        problems->push_back("ignoring log directive '" + std::string(piece) + "': not a level");
      }
      continue;
    }
    const auto name = trim(piece.substr(0, equals));
    const auto level = parse_level(trim(piece.substr(equals + 1)));
    if (name.empty() || !level) {
      if (problems != nullptr) {
        problems->push_back("ignoring log directive '" + std::string(piece) + "': expected name=level");
      }
      continue;
    }
    // A later directive for the same name replaces the earlier one.
    std::erase_if(filter.directives_, [&](const Directive& d) { return d.name == name; });
    filter.directives_.push_back({std::string(name), *level});
  }
  return filter;
}

Level LogFilter::level_for(std::string_view target) const noexcept {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.name)) continue;
    if (best == nullptr || directive.name.size() > best->name.size()) best = &directive;
  }
  return best != nullptr ? best->level : default_level_;
}

Level LogFilter::max_level() const noexcept {
  Level most = default_level_;
  for (const auto& directive : directives_) most = std::max(most, directive.level);
  return most;
}

}  // namespace framework::log
