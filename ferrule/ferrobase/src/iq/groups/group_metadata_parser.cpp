#include "ferrule/ferrobase/src/iq/groups/group_metadata_parser.h"

#include <cstdint>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/attr_parser.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/groups/decimal_attr.h"
#include "ferrule/ferrobase/src/iq/groups/group_fields.h"
#include "ferrule/ferrobase/src/iq/groups/group_jid.h"
#include "ferrule/ferrobase/src/iq/groups/text_attr.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::groups {

namespace {

using binary::NodeBuilder;

constexpr std::uint64_t kMaxEphemeralExpiration = 2'147'483'647;
constexpr std::uint64_t kMaxTrigger = 20;

std::optional<std::uint32_t> narrow(std::optional<std::uint64_t> value) {
  return value ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value)) : std::nullopt;
}

bool has_child(const NodeRef& node, std::string_view tag) { return node.child_by_tag(tag) != nullptr; }

GroupStanzaError unexpected_tag(std::string_view expected, std::string_view tag) {
  return GroupStanzaError::text("expected " + std::string(expected) + ", got <" + std::string(tag) + ">");
}

// The "id" of a group or community element.
GroupResult<Jid> read_group_id(const NodeRef& element) {
  const auto id = element.attr_text("id");
  if (!id) return std::unexpected(GroupStanzaError::text("missing required attribute id"));
  return group_jid_from_id(id->view());
}

GroupResult<AddressingMode> read_addressing_mode(const NodeRef& element) {
  const auto text = element.attr_text("addressing_mode");
  if (!text) return AddressingMode::Pn;
  auto mode = stanza::parse_closed<AddressingMode>(text->view());
  if (!mode) return std::unexpected(GroupStanzaError::text(mode.error().message()));
  return *mode;
}

// Reads every <participant>, in order; keeps at most kMaxGroupParticipants
// but checks all of them, so the first malformed one fails the parse
// wherever it stands.
GroupResult<std::vector<GroupParticipant>> read_participants(const NodeRef& element) {
  std::vector<GroupParticipant> participants;
  const auto* children = element.children();
  if (children == nullptr) return participants;
  std::size_t count = 0;
  for (const auto& child : *children) {
    if (child.tag.view() != "participant") continue;
    ORVO_TRY(participant, parse_participant(child));
    ++count;
    if (count <= kMaxGroupParticipants) participants.push_back(std::move(participant));
  }
  if (count > kMaxGroupParticipants) {
    return std::unexpected(
        GroupStanzaError::text("group-info participant count exceeds 19999: " + std::to_string(count)));
  }
  return participants;
}

// The settings children, in the order of the record's fields.
GroupResult<void> read_settings(const NodeRef& element, GroupMetadata& out) {
  out.locked = has_child(element, "locked");
  out.announcement = has_child(element, "announcement");
  if (const auto* ephemeral = element.child_by_tag("ephemeral")) {
    ORVO_TRY(setting, parse_ephemeral(*ephemeral));
    out.ephemeral = setting;
  }
  out.membership_approval = fields::read_membership_approval(element);
  out.member_add_mode = fields::read_mode<MemberAddMode>(element.child_by_tag("member_add_mode"));
  out.member_link_mode = fields::read_mode<MemberLinkMode>(element.child_by_tag("member_link_mode"));
  if (const auto* description = element.child_by_tag("description")) {
    out.description = fields::read_description(*description);
  }
  if (const auto* parent = element.child_by_tag("parent")) {
    out.is_parent = true;
    out.closed = fields::read_parent_closed(*parent);
  }
  if (const auto* linked_parent = element.child_by_tag("linked_parent")) {
    out.linked_parent = fields::read_linked_parent(*linked_parent);
  }
  out.default_sub_group = has_child(element, "default_sub_group");
  out.general_chat = has_child(element, "general_chat");
  out.allow_non_admin_sub_group_creation = has_child(element, "allow_non_admin_sub_group_creation");
  out.no_frequently_forwarded = has_child(element, "no_frequently_forwarded");
  out.member_share_history_mode =
      fields::read_mode<MemberShareHistoryMode>(element.child_by_tag("member_share_group_history_mode"));
  if (const auto* growth_locked = element.child_by_tag("growth_locked")) {
    out.growth_locked = fields::read_growth_lock(*growth_locked);
  }
  out.support = has_child(element, "support");
  if (const auto* suspended = element.child_by_tag("suspended")) {
    out.suspended = true;
    ORVO_TRY(can_auto_file, fields::read_can_auto_file(*suspended));
    out.can_auto_file = can_auto_file;
  }
  if (const auto* appeal_status = element.child_by_tag("appeal_status")) {
    ORVO_TRY(status, fields::read_appeal_status(*appeal_status));
    out.appeal_status = status;
  }
  if (const auto* appeal_update_time = element.child_by_tag("appeal_update_time")) {
    ORVO_TRY(time, fields::read_appeal_update_time(*appeal_update_time));
    out.appeal_update_time = time;
  }
  out.allow_admin_reports = has_child(element, "allow_admin_reports");
  out.hidden_group = has_child(element, "hidden_group");
  out.incognito = has_child(element, "incognito");
  out.group_history = has_child(element, "group_history");
  out.auto_add_disabled = has_child(element, "auto_add_disabled");
  out.capi = has_child(element, "capi");
  if (const auto* evolution_version = element.child_by_tag("evolution_version")) {
    ORVO_TRY(version, fields::read_evolution_version(*evolution_version));
    out.evolution_version = version;
  }
  out.group_safety_check = has_child(element, "group_safety_check");
  out.participant_label_enabled = has_child(element, "participant_label_enabled");
  if (const auto* limit_sharing = element.child_by_tag("limit_sharing_enabled")) {
    out.limit_sharing_enabled = true;
    ORVO_TRY(trigger, fields::read_limit_sharing_trigger(*limit_sharing));
    out.limit_sharing_trigger = trigger;
  }
  return {};
}

}  // namespace

InfoQuery build_group_info_iq(const Jid& group, std::optional<std::string_view> phash) {
  auto query = NodeBuilder("query").attr("request", "interactive");
  if (phash) query = std::move(query).attr("phash", *phash);
  return new_get("w:g2", group, std::vector<Node>{std::move(query).build()});
}

GroupResult<std::unique_ptr<GroupMetadata>> parse_group_response(const NodeRef& reply) {
  const auto* element = reply.child_by_tag("group");
  if (element == nullptr) element = reply.child_by_tag("community");
  if (element == nullptr) return std::unique_ptr<GroupMetadata>();
  ORVO_TRY(metadata, parse_group_metadata(*element));
  return std::make_unique<GroupMetadata>(std::move(metadata));
}

GroupResult<GroupMetadata> parse_group_metadata(const NodeRef& element) {
  const auto tag = element.tag.view();
  if (tag != "group" && tag != "community") return std::unexpected(unexpected_tag("<group> or <community>", tag));

  GroupMetadata out;
  ORVO_TRY(id, read_group_id(element));
  out.id = std::move(id);
  out.subject = text_attr(element, "subject");
  out.notify = text_attr(element, "notify");
  ORVO_TRY(addressing_mode, read_addressing_mode(element));
  out.addressing_mode = addressing_mode;

  // Malformed optional values here only leave the field absent: the
  // reader's recorded problems are never looked at.
  binary::AttrParser attrs(element);
  out.creator = attrs.optional_jid("creator");
  out.creator_pn = attrs.optional_jid("creator_pn");
  out.creation = attrs.optional_u64("creation");
  out.creator_username = text_attr(element, "creator_username");
  out.creator_country_code = text_attr(element, "creator_country_code");
  out.p_v_id = text_attr(element, "p_v_id");
  out.a_v_id = text_attr(element, "a_v_id");
  out.open_thread_id = text_attr(element, "open_thread_id");
  out.missing_participant_identification = has_child(element, "missing_participant_identification");
  out.subject_time = attrs.optional_u64("s_t");
  out.subject_owner = attrs.optional_jid("s_o");
  out.subject_owner_pn = attrs.optional_jid("s_o_pn");
  out.subject_owner_username = text_attr(element, "s_o_username");

  ORVO_TRY(size, read_bounded_decimal(element, "size", kMaxGroupParticipants));
  out.size = narrow(size);
  ORVO_TRY(participants, read_participants(element));
  out.participants = std::move(participants);
  ORVO_TRY_VOID(read_settings(element, out));
  return out;
}

GroupResult<GroupParticipant> parse_participant(const NodeRef& element) {
  if (element.tag.view() != "participant") return std::unexpected(unexpected_tag("<participant>", element.tag.view()));

  binary::AttrParser attrs(element);
  auto jid = attrs.optional_jid("jid");
  if (!jid) return std::unexpected(GroupStanzaError::text("participant missing required 'jid' attribute"));
  GroupParticipant out;
  out.jid = std::move(*jid);
  out.phone_number = attrs.optional_jid("phone_number");
  out.lid = attrs.optional_jid("lid");
  out.username = text_attr(element, "username");
  if (!out.username) out.username = text_attr(element, "participant_username");
  if (const auto type = element.attr_text("type")) {
    out.type = stanza::find_text<ParticipantType>(type->view()).value_or(ParticipantType::Member);
  }
  auto label = text_attr(element, "participant_label");
  auto display_name = text_attr(element, "display_name");

  binary::AttrParser flags(element);
  const auto group_history_sent = flags.optional_bool("group_history_sent");
  const auto addressable = flags.optional_bool("addressable");
  ORVO_TRY_VOID_MAP(flags.finish(), GroupStanzaError::binary);

  ORVO_TRY(label_mtime, read_strict_decimal(element, "participant_label_mtime"));
  ORVO_TRY(join_time, read_strict_decimal(element, "join_time"));

  const bool needs_extra = group_history_sent.has_value() || !addressable.value_or(true) || label.has_value() ||
                           label_mtime.has_value() || join_time.has_value() || display_name.has_value();
  if (needs_extra) {
    out.extra = std::make_unique<ParticipantExtra>(ParticipantExtra{
        .participant_label = std::move(label),
        .participant_label_mtime = label_mtime,
        .join_time = join_time,
        .display_name = std::move(display_name),
        .addressable = addressable.value_or(true),
        .group_history_sent = group_history_sent,
    });
  }
  return out;
}

GroupResult<EphemeralSetting> parse_ephemeral(const NodeRef& element) {
  if (element.tag.view() != "ephemeral") return std::unexpected(unexpected_tag("<ephemeral>", element.tag.view()));
  ORVO_TRY(expiration, read_bounded_decimal(element, "expiration", kMaxEphemeralExpiration));
  ORVO_TRY(trigger, read_bounded_decimal(element, "trigger", kMaxTrigger));
  return EphemeralSetting{.expiration = narrow(expiration), .trigger = narrow(trigger)};
}

}  // namespace ferrule::ferrobase::iq::groups
