#include "ferrule/ferrobase/src/iq/groups/participant_result.h"

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"
#include "ferrule/ferrobase/src/iq/groups/text_attr.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::groups {

namespace {

using binary::NodeRef;

GroupResult<AddRequest> read_add_request(const NodeRef& element) {
  const auto code = element.attr_text("code");
  if (!code) return std::unexpected(GroupStanzaError::text("<add_request> missing required 'code' attribute"));
  const auto expiration = element.attr_text("expiration");
  if (!expiration) {
    return std::unexpected(GroupStanzaError::text("<add_request> missing required 'expiration' attribute"));
  }
  const auto value = parse_decimal_u64(expiration->view());
  if (!value) {
    return std::unexpected(GroupStanzaError::text("<add_request> 'expiration' is not a u64: " +
                                                  std::string(binary::int_error_text(value.error()))));
  }
  return AddRequest{.code = code->str(), .expiration = *value};
}

GroupResult<std::vector<ParticipantChangeResult>> parse_change_response(const NodeRef& answer,
                                                                        std::string_view tag) {
  const auto* change = answer.child_by_tag(tag);
  if (change == nullptr) return std::unexpected(GroupStanzaError::text("<" + std::string(tag) + "> child not found"));
  const auto* children = change->children();
  if (children == nullptr) return std::vector<ParticipantChangeResult>{};
  return collect_participant_results(*children, "participant");
}

}  // namespace

GroupResult<ParticipantChangeResult> parse_participant_result(const NodeRef& element) {
  if (element.tag.view() != "participant") {
    return std::unexpected(GroupStanzaError::text("expected <participant>, got <" + element.tag.str() + ">"));
  }
  // Malformed optional attributes only leave their field absent.
  binary::AttrParser attrs(element);
  auto jid = attrs.optional_jid("jid");
  if (!jid) return std::unexpected(GroupStanzaError::text("participant missing required 'jid' attribute"));
  ParticipantChangeResult out{.jid = std::move(*jid)};
  out.type = text_attr(element, "type");
  out.error = text_attr(element, "error");
  out.phone_number = attrs.optional_jid("phone_number");
  out.username = text_attr(element, "username");
  if (const auto* add_request = element.child_by_tag("add_request")) {
    ORVO_TRY(request, read_add_request(*add_request));
    out.add_request = std::move(request);
  }
  return out;
}

GroupResult<std::vector<ParticipantChangeResult>> collect_participant_results(const std::vector<NodeRef>& children,
                                                                              std::string_view item) {
  std::vector<ParticipantChangeResult> out;
  for (const auto& child : children) {
    if (child.tag.view() != item) continue;
    ORVO_TRY(result, parse_participant_result(child));
    out.push_back(std::move(result));
  }
  return out;
}

GroupResult<std::vector<ParticipantChangeResult>> parse_add_response(const NodeRef& answer) {
  return parse_change_response(answer, "add");
}
GroupResult<std::vector<ParticipantChangeResult>> parse_remove_response(const NodeRef& answer) {
  return parse_change_response(answer, "remove");
}
GroupResult<std::vector<ParticipantChangeResult>> parse_promote_response(const NodeRef& answer) {
  return parse_change_response(answer, "promote");
}
GroupResult<std::vector<ParticipantChangeResult>> parse_demote_response(const NodeRef& answer) {
  return parse_change_response(answer, "demote");
}

}  // namespace ferrule::ferrobase::iq::groups
