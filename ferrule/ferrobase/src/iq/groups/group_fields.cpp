#include "ferrule/ferrobase/src/iq/groups/group_fields.h"

#include <string>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"
#include "ferrule/ferrobase/src/iq/groups/text_attr.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::groups::fields {

namespace {

constexpr std::uint64_t kMaxEvolutionVersion = 100;
constexpr std::uint64_t kMaxLimitSharingTrigger = 20;

}  // namespace

template <typename Mode>
std::optional<Mode> read_mode(const NodeRef* child) {
  if (child == nullptr) return std::nullopt;
  const auto text = child->content_string();
  if (!text) return std::nullopt;
  return stanza::find_text<Mode>(text->view());
}

template std::optional<MemberAddMode> read_mode<MemberAddMode>(const NodeRef*);
template std::optional<MemberLinkMode> read_mode<MemberLinkMode>(const NodeRef*);
template std::optional<MemberShareHistoryMode> read_mode<MemberShareHistoryMode>(const NodeRef*);

bool read_membership_approval(const NodeRef& group) {
  const auto* join = group.child_at_path({"membership_approval_mode", "group_join"});
  if (join == nullptr) return false;
  const auto state = join->attr_text("state");
  return state && state->view() == "on";
}

GroupDescription read_description(const NodeRef& description) {
  GroupDescription out;
  if (const auto* body = description.child_by_tag("body")) {
    if (auto text = body->content_string()) out.body = text->str();
  }
  binary::AttrParser attrs(description);
  out.id = text_attr(description, "id");
  out.participant = attrs.optional_jid("participant");
  out.participant_pn = attrs.optional_jid("participant_pn");
  out.participant_username = text_attr(description, "participant_username");
  out.t = read_lenient_decimal(description, "t");
  return out;
}

bool read_parent_closed(const NodeRef& parent) {
  const auto mode = parent.attr_text("default_membership_approval_mode");
  return mode && mode->view() == "request_required";
}

std::optional<binary::Jid> read_linked_parent(const NodeRef& linked_parent) {
  binary::AttrParser attrs(linked_parent);
  return attrs.optional_jid("jid");
}

GrowthLock read_growth_lock(const NodeRef& growth_locked) {
  return GrowthLock{.type = text_attr(growth_locked, "type").value_or(std::string()),
                    .expiration = read_lenient_decimal(growth_locked, "expiration").value_or(0)};
}

GroupResult<GroupAppealStatus> read_appeal_status(const NodeRef& appeal_status) {
  const auto type = appeal_status.attr_text("type");
  if (!type) return std::unexpected(GroupStanzaError::text("appeal_status missing required 'type' attribute"));
  const auto status = stanza::find_text<GroupAppealStatus>(type->view());
  if (!status) return std::unexpected(GroupStanzaError::text("invalid appeal status '" + type->str() + "'"));
  return *status;
}

GroupResult<std::uint64_t> read_appeal_update_time(const NodeRef& appeal_update_time) {
  ORVO_TRY(value, read_strict_decimal(appeal_update_time, "value"));
  if (!value) return std::unexpected(GroupStanzaError::text("appeal_update_time missing required 'value' attribute"));
  return *value;
}

GroupResult<std::uint32_t> read_evolution_version(const NodeRef& evolution_version) {
  ORVO_TRY(value, read_bounded_decimal(evolution_version, "value", kMaxEvolutionVersion));
  if (!value) return std::unexpected(GroupStanzaError::text("evolution_version missing required 'value' attribute"));
  return static_cast<std::uint32_t>(*value);
}

GroupResult<std::optional<std::uint32_t>> read_limit_sharing_trigger(const NodeRef& limit_sharing) {
  ORVO_TRY(value, read_bounded_decimal(limit_sharing, "trigger", kMaxLimitSharingTrigger));
  if (!value) return std::optional<std::uint32_t>{};
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

GroupResult<bool> read_can_auto_file(const NodeRef& suspended) {
  binary::AttrParser attrs(suspended);
  const auto can_auto_file = attrs.optional_bool("can_auto_file");
  ORVO_TRY_VOID_MAP(attrs.finish(), GroupStanzaError::binary);
  return can_auto_file.value_or(false);
}

}  // namespace ferrule::ferrobase::iq::groups::fields
