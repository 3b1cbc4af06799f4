#include "ferrule/src/handlers/stream_error/stream_error_rule.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"

#include <array>
#include <optional>

namespace ferrule::handlers::stream_error {
namespace {

using ferrule::ferrobase::binary::Node;

struct CodedRule {
  std::string_view code;
  StreamErrorRule rule;
  std::uint16_t status;
};

constexpr std::array<CodedRule, 6> kCodedRules = {{
    {"515", StreamErrorRule::ServerClosing, 515},
    {"516", StreamErrorRule::DeviceRemoved, 516},
    {"401", StreamErrorRule::Unauthorized, 401},
    {"409", StreamErrorRule::Replaced, 409},
    {"429", StreamErrorRule::RateLimited, 429},
    {"503", StreamErrorRule::Unavailable, 503},
}};

std::string text_or_empty(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  return value ? value->str() : std::string();
}

}  // namespace

std::string_view debug_name(StreamErrorRule rule) noexcept {
  switch (rule) {
    case StreamErrorRule::Conflict: return "Conflict";
    case StreamErrorRule::ServerClosing: return "ServerClosing";
    case StreamErrorRule::DeviceRemoved: return "DeviceRemoved";
    case StreamErrorRule::Unauthorized: return "Unauthorized";
    case StreamErrorRule::Replaced: return "Replaced";
    case StreamErrorRule::RateLimited: return "RateLimited";
    case StreamErrorRule::Unavailable: return "Unavailable";
    case StreamErrorRule::NotWellFormed: return "NotWellFormed";
    case StreamErrorRule::AckOwed: return "AckOwed";
    case StreamErrorRule::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::uint16_t StreamErrorClassification::status() const noexcept {
  for (const auto& coded : kCodedRules) {
    if (coded.rule == rule) return coded.status;
  }
  return 0;
}

StreamErrorClassification classify_stream_error(const Node& stanza) {
  StreamErrorClassification out;
  out.code = text_or_empty(stanza, "code");

  if (const auto* conflict = child_by_tag(stanza, "conflict")) {
    auto type = text_or_empty(*conflict, "type");
    if (!type.empty()) {
      out.rule = StreamErrorRule::Conflict;
      out.conflict_type = std::move(type);
      return out;
    }
  }

  if (stanza.attr_str("code")) {
    for (const auto& coded : kCodedRules) {
      if (out.code == coded.code) {
        out.rule = coded.rule;
        return out;
      }
    }
  }

  if (child_by_tag(stanza, "xml-not-well-formed") != nullptr) {
    out.rule = StreamErrorRule::NotWellFormed;
    return out;
  }
  if (const auto* ack = child_by_tag(stanza, "ack")) {
    out.rule = StreamErrorRule::AckOwed;
    out.ack_id = text_or_empty(*ack, "id");
    out.ack_class = text_or_empty(*ack, "class");
    return out;
  }
  out.rule = StreamErrorRule::Unknown;
  return out;
}

}  // namespace ferrule::handlers::stream_error
