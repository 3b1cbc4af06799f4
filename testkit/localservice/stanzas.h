// stanzas.h - builders of the stanzas the service commonly sends.
//
//   rules.when(Match::iq("get").child(Match::tag("ping")), Script().reply(stanzas::iq_result()));
//   service.push(Script().send(stanzas::stream_error("515")));
#ifndef TESTKIT_LOCALSERVICE_STANZAS_H
#define TESTKIT_LOCALSERVICE_STANZAS_H

#include <string>
#include <vector>

#include "testkit/localservice/stanza_script.h"

namespace testkit::localservice::stanzas {

/// <iq type="result"> answering `request`: its id echoed, from its "to".
[[nodiscard]] Node result_for(const Node& request, std::vector<Node> children = {});
/// <iq type="error"> answering `request`, with <error code text>.
[[nodiscard]] Node error_for(const Node& request, int code, std::string text);

/// A responder answering the trigger with result_for(trigger, children).
[[nodiscard]] Responder iq_result(std::vector<Node> children = {});
/// A responder answering the trigger with error_for(trigger, code, text).
[[nodiscard]] Responder iq_error(int code, std::string text);

/// <stream:error code="..."/>.
[[nodiscard]] Node stream_error(std::string code);
/// <stream:error><conflict type="..."/></stream:error>.
[[nodiscard]] Node stream_conflict(std::string type);
/// <success t="..." lid="..."/>: the login is accepted. No "lid" when empty.
[[nodiscard]] Node success(std::string lid, std::uint64_t unix_time);
/// <failure reason="..."/>: the login is refused.
[[nodiscard]] Node failure(std::string reason);

}  // namespace testkit::localservice::stanzas

#endif  // TESTKIT_LOCALSERVICE_STANZAS_H
