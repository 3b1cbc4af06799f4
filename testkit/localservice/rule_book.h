// rule_book.h - the service's script: "when a stanza matching this
// arrives, do that", and what to do right after a login.
//
//   service.rules().when(Match::iq("get").child(Match::tag("ping")),
//                        Script().reply(stanzas::iq_result()));
//   service.rules().when(Match::tag("presence"), Script());             // silence
//   service.rules().when(Match::iq("set"), Script().drop(), /*times=*/1);
//   service.rules().on_login(Script().send(stanzas::success("", 0)));
//
// The newest matching rule answers; a stanza no rule matches is only
// recorded in the journal. Used on the service's executor.
#ifndef TESTKIT_LOCALSERVICE_RULE_BOOK_H
#define TESTKIT_LOCALSERVICE_RULE_BOOK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "testkit/localservice/stanza_script.h"

namespace testkit::localservice {

/// Names a rule for RuleBook::remove.
enum class RuleId : std::uint64_t {};

class RuleBook {
 public:
  /// Adds a rule that fires `times` times (forever when absent).
  RuleId when(Match match, Script script, std::optional<std::size_t> times = std::nullopt);
  /// Removes a rule; unknown ids are ignored.
  void remove(RuleId id);
  /// Removes every rule and the login script.
  void clear();

  /// What runs on each connection right after its handshake.
  void on_login(Script script) { login_script_ = std::move(script); }
  [[nodiscard]] const Script& login_script() const noexcept { return login_script_; }

  /// The script of the newest rule matching `stanza`, counting the firing.
  [[nodiscard]] std::optional<Script> fire(const Node& stanza);

  [[nodiscard]] std::size_t size() const noexcept { return rules_.size(); }

 private:
  struct Rule {
    RuleId id;
    Match match;
    Script script;
    std::optional<std::size_t> remaining;
  };

  std::vector<Rule> rules_;
  std::uint64_t next_id_ = 1;
  Script login_script_;
};

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_RULE_BOOK_H
