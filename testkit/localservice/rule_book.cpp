#include "testkit/localservice/rule_book.h"

#include <algorithm>
#include <utility>

namespace testkit::localservice {

RuleId RuleBook::when(Match match, Script script, std::optional<std::size_t> times) {
  const RuleId id{next_id_++};
  rules_.push_back(Rule{id, std::move(match), std::move(script), times});
  return id;
}

void RuleBook::remove(RuleId id) {
  std::erase_if(rules_, [id](const Rule& rule) { return rule.id == id; });
}

void RuleBook::clear() {
  rules_.clear();
  login_script_ = Script();
}

std::optional<Script> RuleBook::fire(const Node& stanza) {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->remaining == std::size_t{0} || !it->match.matches(stanza)) continue;
    Script script = it->script;
    if (it->remaining && --*it->remaining == 0) rules_.erase(std::next(it).base());
    return script;
  }
  return std::nullopt;
}

}  // namespace testkit::localservice
