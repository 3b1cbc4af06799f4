// stanza_match.h - which stanzas a rule or a wait is about.
//
//   const auto ping = Match::iq("get").attr("xmlns", "w:p").child(Match::tag("ping"));
//   if (ping.matches(stanza)) ...
//   ping.describe();   // <iq type="get" xmlns="w:p"> with a child <ping>
//
// A Match is a value: build it once, copy it into rules and waits.
#ifndef TESTKIT_LOCALSERVICE_STANZA_MATCH_H
#define TESTKIT_LOCALSERVICE_STANZA_MATCH_H

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node.h"

namespace testkit::localservice {

using ferrule::ferrobase::binary::Node;

class Match {
 public:
  /// Every stanza.
  [[nodiscard]] static Match any();
  /// Stanzas with this tag.
  [[nodiscard]] static Match tag(std::string tag);
  /// <iq> stanzas of this type ("get", "set", "result", "error").
  [[nodiscard]] static Match iq(std::string type);

  /// Also: attribute `key` equals `value` (a JID value by its text form).
  [[nodiscard]] Match attr(std::string key, std::string value) const;
  /// Also: attribute `key` is present.
  [[nodiscard]] Match has_attr(std::string key) const;
  /// Also: some direct child matches `child`.
  [[nodiscard]] Match child(Match child) const;
  /// Also: `predicate` holds; `description` says what it checks.
  [[nodiscard]] Match where(std::string description, std::function<bool(const Node&)> predicate) const;

  [[nodiscard]] bool matches(const Node& node) const;
  /// What the match asks for, for failure messages.
  [[nodiscard]] std::string describe() const;

 private:
  std::optional<std::string> tag_;
  /// Attribute key and the value it must have (none: only present).
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs_;
  std::vector<Match> children_;
  std::vector<std::pair<std::string, std::function<bool(const Node&)>>> predicates_;
};

/// A one-line text form of `node` for logs and failure messages, e.g.
/// <iq id="1" type="get"><ping/></iq>; byte content shows as its length.
[[nodiscard]] std::string to_text(const Node& node);

/// The first attribute `key` as text, or none.
[[nodiscard]] std::optional<std::string> attr_of(const Node& node, std::string_view key);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_STANZA_MATCH_H
