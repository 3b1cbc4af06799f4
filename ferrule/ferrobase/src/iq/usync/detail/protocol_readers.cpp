// protocol_readers.cpp - the readers of the protocol children of a usync
// answer: the error information any of them may carry, then one reader per
// protocol.
#include "ferrule/ferrobase/src/iq/usync/detail/protocol_readers.h"

#include <utility>

#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::iq::usync::detail {
namespace {

using binary::AttrParser;
using binary::JidServer;

UsyncParseError out_of_range(std::uint64_t value, std::string_view name, std::string_view width) {
  return UsyncParseError::out_of_range("'" + std::string(name) + "' value " + std::to_string(value) + " exceeds " +
                                       std::string(width));
}

const NodeRef* child(const NodeRef& node, std::string_view tag) { return node.child_by_tag(tag); }

std::optional<std::string> content_text(const NodeRef& node) {
  auto text = node.content_string();
  if (!text) return std::nullopt;
  return text->str();
}

/// The text content of the first child `tag`, or none.
std::optional<std::string> child_text(const NodeRef& node, std::string_view tag) {
  const auto* found = child(node, tag);
  return found == nullptr ? std::nullopt : content_text(*found);
}

bool is_lid_server(JidServer server) { return server == JidServer::Lid || server == JidServer::HostedLid; }

Read<UsyncContactResult> read_contact(const NodeRef& node) {
  AttrParser attrs(node);
  auto type = attrs.required_string("type");
  if (!type) return std::unexpected(UsyncParseError::attributes(std::move(type).error()));
  UsyncContactResult result;
  result.type = type->str();
  if (auto username = attrs.optional_string("username")) result.username = username->str();
  result.content = content_text(node);
  return result;
}

Read<UsyncDevice> read_device(const NodeRef& node) {
  AttrParser attrs(node);
  const auto id = attrs.optional_u64("id");
  if (!id) return std::unexpected(UsyncParseError::missing("USync device is missing 'id'"));
  UsyncDevice device;
  ORVO_TRY(narrow_id, narrow_u16(*id, "id"));
  device.id = narrow_id;
  ORVO_TRY(key_index, narrow_optional_u32(attrs.optional_u64("key-index"), "key-index"));
  device.key_index = key_index;
  device.is_hosted = attrs.optional_bool("is_hosted").value_or(false);
  ORVO_TRY_VOID(finish(attrs));
  return device;
}

Read<UsyncDeviceList> read_device_list(const NodeRef& node) {
  UsyncDeviceList list;
  list.hash = attr_text(node, "hash");
  const auto* children = node.children();
  if (children == nullptr) return list;
  for (const auto& entry : *children) {
    if (entry.tag.view() != "device") continue;
    if (list.devices.size() >= kMaxDevicesPerUser) {
      return std::unexpected(UsyncParseError::too_large("USync device list holds more than " +
                                                        std::to_string(kMaxDevicesPerUser) + " devices"));
    }
    ORVO_TRY(device, read_device(entry));
    list.devices.push_back(device);
  }
  return list;
}

Read<UsyncKeyIndexList> read_key_index_list(const NodeRef& node) {
  AttrParser attrs(node);
  const auto ts = attrs.optional_i64("ts");
  if (!ts) return std::unexpected(UsyncParseError::missing("USync key-index-list is missing 'ts'"));
  UsyncKeyIndexList list;
  list.ts = *ts;
  list.expected_ts = attrs.optional_i64("expected_ts");
  ORVO_TRY_VOID(finish(attrs));
  if (!node.content) return list;
  const auto* bytes = node.bytes();
  if (bytes == nullptr) {
    return std::unexpected(UsyncParseError::invalid("USync key-index-list contains non-binary signed key bytes"));
  }
  if (bytes->size() > kMaxSignedKeyBytes) {
    return std::unexpected(UsyncParseError::too_large("USync key-index-list holds more than " +
                                                      std::to_string(kMaxSignedKeyBytes) + " bytes"));
  }
  list.signed_key_bytes = Bytes(bytes->begin(), bytes->end());
  return list;
}

Read<UsyncDevicesResult> read_devices(const NodeRef& node) {
  UsyncDevicesResult result;
  if (const auto* list = child(node, "device-list")) {
    ORVO_TRY(devices, read_device_list(*list));
    result.device_list = std::move(devices);
  }
  if (const auto* key_index = child(node, "key-index-list")) {
    auto list = read_key_index_list(*key_index);
    if (!list) return std::unexpected(std::move(list).error());
    result.key_index_list.emplace(std::move(*list));
  }
  return result;
}

Read<UsyncStatusResult> read_status(const NodeRef& node) {
  AttrParser attrs(node);
  const auto code = attrs.optional_u64("code");
  UsyncStatusResult result;
  result.t = attrs.optional_i64("t");
  ORVO_TRY_VOID(finish(attrs));
  if (!node.content) {
    if (code == 401u) result.text = std::string();
    return result;
  }
  auto text = content_text(node);
  if (text && !text->empty()) result.text = std::move(text);
  return result;
}

Read<UsyncTextStatusResult> read_text_status(const NodeRef& node) {
  AttrParser attrs(node);
  UsyncTextStatusResult result;
  result.text = attr_text(node, "text");
  ORVO_TRY(duration, narrow_optional_u32(attrs.optional_u64("ephemeral_duration_sec"), "ephemeral_duration_sec"));
  result.ephemeral_duration_sec = duration;
  result.last_update_time = attr_text(node, "last_update_time");
  ORVO_TRY_VOID(finish(attrs));
  if (const auto* emoji = child(node, "emoji")) result.emoji = attr_text(*emoji, "content");
  return result;
}

Read<UsyncDisappearingModeResult> read_disappearing_mode(const NodeRef& node) {
  AttrParser attrs(node);
  UsyncDisappearingModeResult result;
  ORVO_TRY(duration, narrow_optional_u32(attrs.optional_u64("duration"), "duration"));
  result.duration = duration.value_or(0);
  const auto t = attrs.optional_i64("t");
  if (!t) return std::unexpected(UsyncParseError::missing("USync disappearing mode is missing 't'"));
  result.t = *t;
  result.ephemerality_disabled = attrs.optional_bool("ephemerality_disabled").value_or(false);
  ORVO_TRY_VOID(finish(attrs));
  return result;
}

/// The verified name of a business answer; none when it carries an error or
/// names nothing.
std::optional<stanza::VerifiedName> read_verified_name(const NodeRef& business) {
  const auto* child = business.child_by_tag("verified_name");
  if (child == nullptr || child->child_by_tag("error") != nullptr) return std::nullopt;
  auto name = stanza::VerifiedName::from_node(*child);
  if (!name.name && !name.serial && !name.issuer && !name.certificate) return std::nullopt;
  return name;
}

Read<UsyncBusinessResult> read_business(const NodeRef& node) {
  // Unreadable attributes are dropped here on purpose: a bad pn_jid only
  // leaves it absent.
  AttrParser attrs(node);
  UsyncBusinessResult result;
  result.verified_name = read_verified_name(node);
  if (auto pn = attrs.optional_jid("pn_jid")) result.pn_jid = pn->to_bare();
  return result;
}

Read<UsyncPictureResult> read_picture(const NodeRef& node) {
  AttrParser attrs(node);
  const auto id = attrs.optional_u64("id");
  if (!id) {
    return std::unexpected(
        UsyncParseError::missing("<" + node.tag.str() + "> is missing required 'id' attribute"));
  }
  ORVO_TRY_VOID(finish(attrs));
  return UsyncPictureResult{.id = *id};
}

Read<UsyncLidResult> read_lid(const NodeRef& node) {
  AttrParser attrs(node);
  auto val = attrs.optional_jid("val");
  ORVO_TRY_VOID(finish(attrs));
  if (!val) return UsyncLidResult{};
  if (!is_lid_server(val->server)) {
    return std::unexpected(UsyncParseError::invalid("<" + node.tag.str() + "> contains a non-LID 'val' attribute"));
  }
  return UsyncLidResult{.lid = val->to_bare()};
}

Read<std::string> required_child_text(const NodeRef& parent, std::string_view tag) {
  const auto* found = child(parent, tag);
  if (found == nullptr) {
    return std::unexpected(UsyncParseError::missing("<" + parent.tag.str() + "> is missing required <" +
                                                    std::string(tag) + "> child"));
  }
  auto text = content_text(*found);
  if (!text) return std::unexpected(UsyncParseError::missing("<" + std::string(tag) + "> is missing text content"));
  return std::move(*text);
}

/// (first, second) texts of each `item` child of `list`, capped.
Read<std::vector<std::pair<std::string, std::string>>> read_pairs(const NodeRef* list, std::string_view item,
                                                                  std::string_view first, std::string_view second) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (list == nullptr || list->children() == nullptr) return pairs;
  for (const auto& entry : *list->children()) {
    if (entry.tag.view() != item) continue;
    if (pairs.size() >= kMaxListEntries) {
      return std::unexpected(UsyncParseError::too_large("<" + list->tag.str() + "> holds more than " +
                                                        std::to_string(kMaxListEntries) + " entries"));
    }
    pairs.emplace_back(child_text(entry, first).value_or(""), child_text(entry, second).value_or(""));
  }
  return pairs;
}

Read<UsyncBotResult> read_bot(const NodeRef& node) {
  const auto* profile = child(node, "profile");
  if (profile == nullptr) {
    return std::unexpected(UsyncParseError::missing("<" + node.tag.str() + "> is missing required <profile> child"));
  }
  UsyncBotResult bot;
  ORVO_TRY(name, required_child_text(*profile, "name"));
  ORVO_TRY(attributes, required_child_text(*profile, "attributes"));
  ORVO_TRY(description, required_child_text(*profile, "description"));
  ORVO_TRY(category, required_child_text(*profile, "category"));
  bot.name = std::move(name);
  bot.attributes = std::move(attributes);
  bot.description = std::move(description);
  bot.category = std::move(category);
  bot.is_default = child_text(*profile, "default") == "true";
  bot.persona_id = attr_text(*profile, "persona_id").value_or("");
  ORVO_TRY(prompts, read_pairs(child(*profile, "prompts"), "prompt", "emoji", "text"));
  bot.prompts = std::move(prompts);
  const auto* commands = child(*profile, "commands");
  ORVO_TRY(command_list, read_pairs(commands, "command", "name", "description"));
  bot.commands = std::move(command_list);
  if (commands != nullptr) bot.commands_description = child_text(*commands, "description").value_or("");
  if (auto meta = child_text(*profile, "is_meta_created")) bot.is_meta_created = *meta == "true";
  if (const auto* creator = child(*profile, "creator")) {
    bot.creator = UsyncBotResult::Creator{.name = child_text(*creator, "name"),
                                          .profile_url = child_text(*creator, "profile_url")};
  }
  if (const auto* posing = child(*profile, "posing_as_professional")) {
    AttrParser attrs(*posing);
    auto type = attrs.required_string("type");
    if (!type) return std::unexpected(UsyncParseError::attributes(std::move(type).error()));
    bot.posing_as_professional = type->str();
  }
  return bot;
}

Read<UsyncFeatureResult> read_feature(const NodeRef& node) {
  UsyncFeatureResult result;
  const auto* children = node.children();
  if (children == nullptr) return result;
  for (const auto& entry : *children) {
    const auto feature = feature_from_str(entry.tag.view());
    if (!feature) continue;
    if (result.features.size() >= kMaxListEntries) {
      return std::unexpected(UsyncParseError::too_large("<feature> holds more than " +
                                                        std::to_string(kMaxListEntries) + " entries"));
    }
    AttrParser attrs(entry);
    auto value = attrs.required_string("value");
    if (!value) return std::unexpected(UsyncParseError::attributes(std::move(value).error()));
    result.features.emplace_back(value->str(), *feature);
  }
  return result;
}

template <typename T>
Read<UsyncProtocolData> as_data(Read<T> read) {
  if (!read) return std::unexpected(std::move(read).error());
  return UsyncProtocolData(std::move(*read));
}

Read<UsyncProtocolData> read_data(UsyncProtocolResultTag tag, const NodeRef& node) {
  switch (tag) {
    case UsyncProtocolResultTag::Contact: return as_data(read_contact(node));
    case UsyncProtocolResultTag::Devices: return as_data(read_devices(node));
    case UsyncProtocolResultTag::Status: return as_data(read_status(node));
    case UsyncProtocolResultTag::TextStatus: return as_data(read_text_status(node));
    case UsyncProtocolResultTag::DisappearingMode: return as_data(read_disappearing_mode(node));
    case UsyncProtocolResultTag::Business: return as_data(read_business(node));
    case UsyncProtocolResultTag::Picture: return as_data(read_picture(node));
    case UsyncProtocolResultTag::Lid: return as_data(read_lid(node));
    case UsyncProtocolResultTag::Username:
      return UsyncProtocolData(UsyncUsernameResult{.username = content_text(node)});
    case UsyncProtocolResultTag::Bot: return as_data(read_bot(node));
    case UsyncProtocolResultTag::Feature: return as_data(read_feature(node));
  }
  return UsyncProtocolData();
}

}  // namespace

Read<std::uint16_t> narrow_u16(std::uint64_t value, std::string_view name) {
  if (value > UINT16_MAX) return std::unexpected(out_of_range(value, name, "u16"));
  return static_cast<std::uint16_t>(value);
}

Read<std::uint32_t> narrow_u32(std::uint64_t value, std::string_view name) {
  if (value > UINT32_MAX) return std::unexpected(out_of_range(value, name, "u32"));
  return static_cast<std::uint32_t>(value);
}

Read<std::optional<std::uint32_t>> narrow_optional_u32(std::optional<std::uint64_t> value, std::string_view name) {
  if (!value) return std::optional<std::uint32_t>();
  ORVO_TRY(narrow, narrow_u32(*value, name));
  return std::optional<std::uint32_t>(narrow);
}

Read<void> finish(const AttrParser& attrs) {
  auto done = attrs.finish();
  if (!done) return std::unexpected(UsyncParseError::attributes(std::move(done).error()));
  return {};
}

std::optional<std::string> attr_text(const NodeRef& node, std::string_view key) {
  auto text = node.attr_text(key);
  if (!text) return std::nullopt;
  return text->str();
}

Read<std::optional<UsyncErrorInfo>> read_error_info(const NodeRef& node) {
  const auto* error = child(node, "error");
  if (error == nullptr) return std::optional<UsyncErrorInfo>();
  AttrParser attrs(*error);
  UsyncErrorInfo info;
  if (const auto code = attrs.optional_u64("code")) {
    ORVO_TRY(narrow, narrow_u16(*code, "code"));
    info.code = narrow;
  }
  info.text = attr_text(*error, "text");
  ORVO_TRY(backoff, narrow_optional_u32(attrs.optional_u64("backoff"), "backoff"));
  info.backoff = backoff;
  ORVO_TRY_VOID(finish(attrs));
  return std::optional<UsyncErrorInfo>(std::move(info));
}

Read<UsyncProtocolResult> read_protocol(UsyncProtocolResultTag tag, const NodeRef& node) {
  UsyncProtocolResult result;
  result.tag = tag;
  ORVO_TRY(error, read_error_info(node));
  if (error) {
    result.error = std::move(error);
    return result;
  }
  ORVO_TRY(data, read_data(tag, node));
  result.data = std::move(data);
  return result;
}

}  // namespace ferrule::ferrobase::iq::usync::detail
