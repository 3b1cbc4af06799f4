// participant_readers.cpp - the entries of group notifications.
#include "ferrule/ferrobase/src/iq/groups/participant_readers.h"

#include <utility>

#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"
#include "ferrule/ferrobase/src/iq/groups/text_attr.h"

namespace ferrule::ferrobase::iq::groups {
namespace {

std::optional<Jid> jid_attr(const binary::NodeRef& node, std::string_view name) {
  const auto* value = node.attr(name);
  return value != nullptr ? value->to_jid() : std::nullopt;
}

}  // namespace

std::expected<GroupParticipantType, stanza::VocabularyError> parse_group_participant_type(
    std::string_view text) {
  return stanza::parse_closed<GroupParticipantType>(text);
}

NotificationParticipant read_notification_participant(const binary::NodeRef& node, Jid jid) {
  NotificationParticipant out{.jid = std::move(jid)};
  out.phone_number = jid_attr(node, "phone_number");
  out.display_name = text_attr(node, "display_name");
  if (const auto type = node.attr_text("type")) {
    out.type = stanza::find_text<ParticipantType>(type->view()).value_or(ParticipantType::Member);
  }
  out.lid = jid_attr(node, "lid");
  out.participant_username = text_attr(node, "participant_username");
  out.username = text_attr(node, "username");
  if (!out.username) out.username = out.participant_username;
  out.join_time = read_lenient_decimal(node, "join_time");
  if (const auto state = node.attr_text("group_history_sent_state")) {
    out.history_sent_state = stanza::find_text<stanza::GroupHistorySentState>(state->view());
  }
  return out;
}

RequestedUser read_requested_user(const binary::NodeRef& node, Jid jid) {
  return RequestedUser{.jid = std::move(jid),
                       .phone_number = jid_attr(node, "phone_number"),
                       .username = text_attr(node, "username")};
}

std::optional<NotificationParticipant> next_participant(stanza::ChildCursor& cursor) {
  auto found = cursor.next_with_jid("participant");
  if (!found) return std::nullopt;
  return read_notification_participant(*found->first, std::move(found->second));
}

std::optional<RequestedUser> next_requested_user(stanza::ChildCursor& cursor) {
  auto found = cursor.next_with_jid("requested_user");
  if (!found) return std::nullopt;
  return read_requested_user(*found->first, std::move(found->second));
}

std::optional<Jid> next_participant_jid(stanza::ChildCursor& cursor) {
  return stanza::node::next_child_jid(cursor, "participant");
}

std::optional<Jid> next_sub_group_suggestion(stanza::ChildCursor& cursor) {
  return stanza::node::next_child_jid(cursor, "sub_group_suggestion");
}

}  // namespace ferrule::ferrobase::iq::groups
