#include "testkit/localservice/stanza_match.h"

#include <variant>

#include "ferrule/ferrobase/support/overload.h"

namespace testkit::localservice {

Match Match::any() {
  return Match();
}

Match Match::tag(std::string tag) {
  Match match;
  match.tag_ = std::move(tag);
  return match;
}

Match Match::iq(std::string type) {
  return tag("iq").attr("type", std::move(type));
}

Match Match::attr(std::string key, std::string value) const {
  Match copy = *this;
  copy.attrs_.emplace_back(std::move(key), std::move(value));
  return copy;
}

Match Match::has_attr(std::string key) const {
  Match copy = *this;
  copy.attrs_.emplace_back(std::move(key), std::nullopt);
  return copy;
}

Match Match::child(Match child) const {
  Match copy = *this;
  copy.children_.push_back(std::move(child));
  return copy;
}

Match Match::where(std::string description, std::function<bool(const Node&)> predicate) const {
  Match copy = *this;
  copy.predicates_.emplace_back(std::move(description), std::move(predicate));
  return copy;
}

bool Match::matches(const Node& node) const {
  if (tag_ && node.tag.view() != *tag_) return false;
  for (const auto& [key, value] : attrs_) {
    const auto actual = attr_of(node, key);
    if (!actual) return false;
    if (value && *actual != *value) return false;
  }
  for (const auto& wanted : children_) {
    const auto* children = node.children();
    if (children == nullptr) return false;
    bool found = false;
    for (const auto& child : *children) found = found || wanted.matches(child);
    if (!found) return false;
  }
  for (const auto& [description, predicate] : predicates_) {
    if (!predicate(node)) return false;
  }
  return true;
}

std::string Match::describe() const {
  std::string text = "<" + tag_.value_or("*");
  for (const auto& [key, value] : attrs_) text += " " + key + (value ? "=\"" + *value + "\"" : std::string());
  text += ">";
  for (const auto& child : children_) text += " with a child " + child.describe();
  for (const auto& [description, predicate] : predicates_) text += " where " + description;
  return text;
}

std::optional<std::string> attr_of(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  return value->to_string();
}

std::string to_text(const Node& node) {
  std::string text = "<" + node.tag.str();
  for (const auto& attr : node.attrs) text += " " + attr.key.str() + "=\"" + attr.value.to_string() + "\"";
  if (!node.content) return text + "/>";
  text += ">";
  std::visit(ferrule::ferrobase::support::Overload{
                 [&](const ferrule::ferrobase::binary::Bytes& bytes) { text += "[" + std::to_string(bytes.size()) + " bytes]"; },
                 [&](const ferrule::ferrobase::binary::CompactText& content) { text += content.str(); },
                 [&](const std::vector<Node>& children) {
                   for (const auto& child : children) text += to_text(child);
                 },
             },
             *node.content);
  return text + "</" + node.tag.str() + ">";
}

}  // namespace testkit::localservice
