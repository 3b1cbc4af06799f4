#include "ferrule/ferrobase/src/cached_records/record_json.h"

#include <array>
#include <limits>
#include <optional>

#include "ferrule/ferrobase/src/cached_records/detail/json_tree.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::cached_records {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidError;
using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::DeviceList;
using detail::FieldSpec;
using detail::JsonValue;

namespace {

RecordJsonError too_many(std::string_view field, std::size_t count) {
  return RecordJsonError(RecordJsonError::Kind::Limit, "invalid " + std::string(field) + ": " + std::to_string(count) +
                                                           " items are over the limit of " +
                                                           std::to_string(kMaxListItems));
}

std::expected<const std::vector<JsonValue>*, RecordJsonError> read_list(const JsonValue& value, std::string_view field) {
  if (value.kind != JsonValue::Kind::Array) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Shape, "invalid " + std::string(field) +
                                                                             ": invalid type: " + detail::describe(value) +
                                                                             ", expected a sequence"));
  }
  if (value.items.size() > kMaxListItems) return std::unexpected(too_many(field, value.items.size()));
  return &value.items;
}

// ---- JID ----

constexpr std::array<FieldSpec, 5> kJidFields = {{
    {"user"}, {"server"}, {"agent"}, {"device"}, {"integrator"},
}};

std::expected<Jid, RecordJsonError> jid_from(const JsonValue& value) {
  ORVO_TRY(fields, detail::record_fields(value, "Jid", kJidFields));
  ORVO_TRY(user, detail::read_string(*fields[0], "user", kMaxShortTextBytes));
  ORVO_TRY(server_text, detail::read_string(*fields[1], "server", kMaxShortTextBytes));
  ORVO_TRY(agent, detail::read_unsigned(*fields[2], "agent", std::numeric_limits<std::uint8_t>::max()));
  ORVO_TRY(device, detail::read_unsigned(*fields[3], "device", std::numeric_limits<std::uint16_t>::max()));
  ORVO_TRY(integrator, detail::read_unsigned(*fields[4], "integrator", std::numeric_limits<std::uint16_t>::max()));
  const auto server = ferrule::ferrobase::binary::jid::parse_server(server_text);
  if (!server) return std::unexpected(RecordJsonError::unknown_server(JidError::invalid_format("unknown server: " + server_text)));
  Jid jid;
  jid.user = ferrule::ferrobase::binary::CompactText(std::move(user));
  jid.server = *server;
  jid.agent = static_cast<std::uint8_t>(agent);
  jid.device = static_cast<std::uint16_t>(device);
  jid.integrator = static_cast<std::uint16_t>(integrator);
  return jid;
}

std::expected<void, RecordJsonError> append_jid(std::string& out, const Jid& jid) {
  out += R"({"user":)";
  ORVO_TRY_VOID(detail::append_string(out, jid.user.view(), "user"));
  out += R"(,"server":)";
  ORVO_TRY_VOID(detail::append_string(out, ferrule::ferrobase::binary::jid::server_text(jid.server), "server"));
  out += R"(,"agent":)";
  detail::append_unsigned(out, jid.agent);
  out += R"(,"device":)";
  detail::append_unsigned(out, jid.device);
  out += R"(,"integrator":)";
  detail::append_unsigned(out, jid.integrator);
  out.push_back('}');
  return {};
}

// ---- device entries and lists ----

constexpr std::array<FieldSpec, 3> kDeviceEntryFields = {{
    {"device_id"},
    {"key_index", /*required_in_object=*/false, /*required_in_array=*/true},
    {"is_hosted", /*required_in_object=*/false, /*required_in_array=*/false},
}};

std::expected<DeviceEntry, RecordJsonError> device_entry_from(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::Array && value.kind != JsonValue::Kind::Object) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Shape,
                                           "invalid type: " + detail::describe(value) + ", expected a device entry"));
  }
  ORVO_TRY(fields, detail::record_fields(value, "DeviceInfoDe", kDeviceEntryFields));
  DeviceEntry entry;
  ORVO_TRY(device_id, detail::read_unsigned(*fields[0], "device_id", std::numeric_limits<std::uint16_t>::max()));
  entry.device_id = static_cast<std::uint16_t>(device_id);
  if (!detail::absent_or_null(fields[1])) {
    ORVO_TRY(key_index, detail::read_unsigned(*fields[1], "key_index", std::numeric_limits<std::uint32_t>::max()));
    entry.key_index = static_cast<std::uint32_t>(key_index);
  }
  if (fields[2] != nullptr) {
    ORVO_TRY(hosted, detail::read_bool(*fields[2], "is_hosted"));
    entry.is_hosted = hosted;
  }
  return entry;
}

std::expected<std::vector<DeviceEntry>, RecordJsonError> device_entries_from(const JsonValue& value) {
  ORVO_TRY(items, read_list(value, "devices"));
  std::vector<DeviceEntry> entries;
  entries.reserve(items->size());
  for (const JsonValue& item : *items) {
    ORVO_TRY(entry, device_entry_from(item));
    entries.push_back(entry);
  }
  return entries;
}

void append_device_entries(std::string& out, std::span<const DeviceEntry> entries) {
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += R"({"device_id":)";
    detail::append_unsigned(out, entries[i].device_id);
    out += R"(,"key_index":)";
    if (entries[i].key_index) {
      detail::append_unsigned(out, *entries[i].key_index);
    } else {
      out += "null";
    }
    out += entries[i].is_hosted ? R"(,"is_hosted":true})" : R"(,"is_hosted":false})";
  }
  out.push_back(']');
}

/// Reads exactly the form write_device_entries() writes (no blanks, members
/// in their order, canonical decimals) without the general reader; none for
/// any other text, which the general reader then judges. Every text it
/// accepts reads the same through the general reader.
std::optional<std::vector<DeviceEntry>> read_written_entries(std::string_view json) {
  std::size_t at = 0;
  const auto take = [&](std::string_view token) {
    if (json.substr(at, token.size()) != token) return false;
    at += token.size();
    return true;
  };
  // "0" or a decimal without a leading zero, at most `max`.
  const auto number = [&](std::uint64_t max) -> std::optional<std::uint64_t> {
    constexpr std::size_t kMaxDigits = 10;
    const std::size_t start = at;
    std::uint64_t value = 0;
    while (at < json.size() && at - start <= kMaxDigits && json[at] >= '0' && json[at] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(json[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || digits > kMaxDigits || (digits > 1 && json[start] == '0') || value > max) return std::nullopt;
    return value;
  };
  std::vector<DeviceEntry> entries;
  if (!take("[")) return std::nullopt;
  if (!take("]")) {
    for (;;) {
      if (entries.size() == kMaxListItems) return std::nullopt;
      DeviceEntry entry;
      if (!take(R"({"device_id":)")) return std::nullopt;
      const auto device = number(std::numeric_limits<std::uint16_t>::max());
      if (!device || !take(R"(,"key_index":)")) return std::nullopt;
      entry.device_id = static_cast<std::uint16_t>(*device);
      if (!take("null")) {
        const auto key = number(std::numeric_limits<std::uint32_t>::max());
        if (!key) return std::nullopt;
        entry.key_index = static_cast<std::uint32_t>(*key);
      }
      if (!take(R"(,"is_hosted":)")) return std::nullopt;
      if (take("true")) {
        entry.is_hosted = true;
      } else if (!take("false")) {
        return std::nullopt;
      }
      if (!take("}")) return std::nullopt;
      entries.push_back(entry);
      if (take("]")) break;
      if (!take(",")) return std::nullopt;
    }
  }
  if (at != json.size()) return std::nullopt;
  return entries;
}

constexpr std::array<FieldSpec, 5> kDeviceListFields = {{
    {"user"},
    {"devices"},
    {"timestamp"},
    {"phash", /*required_in_object=*/false, /*required_in_array=*/true},
    {"raw_id", /*required_in_object=*/false, /*required_in_array=*/false},
}};

// ---- group routing ----

constexpr std::array<FieldSpec, 4> kGroupRoutingFields = {{
    {"participants"},
    {"addressing_mode"},
    {"is_community_announce", /*required_in_object=*/false, /*required_in_array=*/false},
    {"lid_to_pn_map", /*required_in_object=*/false, /*required_in_array=*/false},
}};

std::expected<std::vector<std::pair<std::string, Jid>>, RecordJsonError> lid_map_from(const JsonValue& value) {
  if (value.kind != JsonValue::Kind::Object) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Shape,
                                           "invalid lid_to_pn_map: invalid type: " + detail::describe(value) + ", expected a map"));
  }
  if (value.items.size() > kMaxListItems) return std::unexpected(too_many("lid_to_pn_map", value.items.size()));
  std::vector<std::pair<std::string, Jid>> map;
  map.reserve(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    const std::string& name = value.keys[i];
    if (name.size() > kMaxShortTextBytes) {
      return std::unexpected(RecordJsonError(RecordJsonError::Kind::Limit,
                                             "invalid lid_to_pn_map: a name of " + std::to_string(name.size()) +
                                                 " bytes is over the limit of " + std::to_string(kMaxShortTextBytes)));
    }
    ORVO_TRY(jid, jid_from(value.items[i]));
    // A name given twice keeps the later value, in the first one's place.
    bool replaced = false;
    for (auto& [known, pn] : map) {
      if (known != name) continue;
      pn = jid;
      replaced = true;
      break;
    }
    if (!replaced) map.emplace_back(name, std::move(jid));
  }
  return map;
}

// ---- LID pair ----

constexpr std::array<FieldSpec, 4> kLidPnFields = {{
    {"lid"}, {"phone_number"}, {"created_at"}, {"learning_source"},
}};

}  // namespace

std::expected<std::string, RecordJsonError> write_jid(const Jid& jid) {
  std::string out;
  out.reserve(96);
  ORVO_TRY_VOID(append_jid(out, jid));
  return out;
}

std::expected<Jid, RecordJsonError> read_jid(std::string_view text) {
  ORVO_TRY(tree, detail::parse_tree(text));
  return jid_from(tree);
}

std::string write_device_entries(std::span<const DeviceEntry> entries) {
  std::string out;
  out.reserve(2 + entries.size() * 50);
  append_device_entries(out, entries);
  return out;
}

std::expected<std::vector<DeviceEntry>, RecordJsonError> read_device_entries(std::string_view text) {
  // What the writer wrote reads without the general reader (several times
  // faster); anything else, older forms and damage included, goes through it.
  if (text.size() <= kMaxRecordTextBytes) {
    if (auto written = read_written_entries(text)) return std::move(*written);
  }
  ORVO_TRY(tree, detail::parse_tree(text));
  if (tree.kind != JsonValue::Kind::Array) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Shape, "invalid type: " + detail::describe(tree) +
                                                                             ", expected an array of device entries"));
  }
  return device_entries_from(tree);
}

std::expected<std::string, RecordJsonError> write_device_list(const DeviceList& list) {
  std::string out;
  out.reserve(128 + list.devices.size() * 50);
  out += R"({"user":)";
  ORVO_TRY_VOID(detail::append_string(out, list.user, "user"));
  out += R"(,"devices":)";
  append_device_entries(out, list.devices);
  out += R"(,"timestamp":)";
  detail::append_signed(out, list.timestamp);
  out += R"(,"phash":)";
  if (list.phash) {
    ORVO_TRY_VOID(detail::append_string(out, *list.phash, "phash"));
  } else {
    out += "null";
  }
  if (list.raw_id) {
    out += R"(,"raw_id":)";
    detail::append_unsigned(out, static_cast<std::uint32_t>(*list.raw_id));
  }
  out.push_back('}');
  return out;
}

std::expected<DeviceList, RecordJsonError> read_device_list(std::string_view text) {
  ORVO_TRY(tree, detail::parse_tree(text));
  ORVO_TRY(fields, detail::record_fields(tree, "DeviceListRecordDe", kDeviceListFields));
  DeviceList list;
  ORVO_TRY(user, detail::read_string(*fields[0], "user", kMaxShortTextBytes));
  list.user = std::move(user);
  ORVO_TRY(devices, device_entries_from(*fields[1]));
  list.devices = std::move(devices);
  ORVO_TRY(timestamp, detail::read_signed(*fields[2], "timestamp"));
  list.timestamp = timestamp;
  if (!detail::absent_or_null(fields[3])) {
    ORVO_TRY(phash, detail::read_string(*fields[3], "phash", kMaxShortTextBytes));
    list.phash = std::move(phash);
  }
  if (!detail::absent_or_null(fields[4])) {
    ORVO_TRY(raw_id, detail::read_unsigned(*fields[4], "raw_id", std::numeric_limits<std::uint32_t>::max()));
    list.raw_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw_id));
  }
  return list;
}

std::expected<std::string, RecordJsonError> write_group_routing_info(const GroupRoutingInfo& info) {
  std::string out;
  out.reserve(128 + info.participants.size() * 96 + info.lid_to_pn_map.size() * 120);
  out += R"({"participants":[)";
  for (std::size_t i = 0; i < info.participants.size(); ++i) {
    if (i > 0) out.push_back(',');
    ORVO_TRY_VOID(append_jid(out, info.participants[i]));
  }
  out += R"(],"addressing_mode":")";
  out += to_text(info.addressing_mode);
  out.push_back('"');
  if (info.is_community_announce) {
    out += *info.is_community_announce ? R"(,"is_community_announce":true)" : R"(,"is_community_announce":false)";
  }
  out += R"(,"lid_to_pn_map":{)";
  for (std::size_t i = 0; i < info.lid_to_pn_map.size(); ++i) {
    if (i > 0) out.push_back(',');
    ORVO_TRY_VOID(detail::append_string(out, info.lid_to_pn_map[i].first, "lid_to_pn_map"));
    out.push_back(':');
    ORVO_TRY_VOID(append_jid(out, info.lid_to_pn_map[i].second));
  }
  out += "}}";
  return out;
}

std::expected<GroupRoutingInfo, RecordJsonError> read_group_routing_info(std::string_view text) {
  ORVO_TRY(tree, detail::parse_tree(text));
  ORVO_TRY(fields, detail::record_fields(tree, "GroupRoutingInfoDe", kGroupRoutingFields));
  GroupRoutingInfo info;
  ORVO_TRY(participants, read_list(*fields[0], "participants"));
  info.participants.reserve(participants->size());
  for (const JsonValue& item : *participants) {
    ORVO_TRY(jid, jid_from(item));
    info.participants.push_back(std::move(jid));
  }
  ORVO_TRY(mode_text, detail::read_string(*fields[1], "addressing_mode", kMaxShortTextBytes));
  ORVO_TRY(mode, parse_addressing_mode(mode_text));
  info.addressing_mode = mode;
  if (!detail::absent_or_null(fields[2])) {
    ORVO_TRY(announce, detail::read_bool(*fields[2], "is_community_announce"));
    info.is_community_announce = announce;
  }
  if (fields[3] != nullptr) {
    ORVO_TRY(map, lid_map_from(*fields[3]));
    info.lid_to_pn_map = std::move(map);
  }
  return info;
}

std::expected<std::string, RecordJsonError> write_lid_pn_entry(const LidPnEntry& entry) {
  if (!entry.lid || !entry.phone_number) {
    return std::unexpected(RecordJsonError(RecordJsonError::Kind::Shape, "entry without lid or phone_number"));
  }
  std::string out;
  out.reserve(128);
  out += R"({"lid":)";
  ORVO_TRY_VOID(detail::append_string(out, *entry.lid, "lid"));
  out += R"(,"phone_number":)";
  ORVO_TRY_VOID(detail::append_string(out, *entry.phone_number, "phone_number"));
  out += R"(,"created_at":)";
  detail::append_signed(out, entry.created_at);
  out += R"(,"learning_source":")";
  out += to_text(entry.learning_source);
  out += "\"}";
  return out;
}

std::expected<LidPnEntry, RecordJsonError> read_lid_pn_entry(std::string_view text) {
  ORVO_TRY(tree, detail::parse_tree(text));
  ORVO_TRY(fields, detail::record_fields(tree, "LidPnEntry", kLidPnFields));
  ORVO_TRY(lid, detail::read_string(*fields[0], "lid", kMaxShortTextBytes));
  ORVO_TRY(phone_number, detail::read_string(*fields[1], "phone_number", kMaxShortTextBytes));
  ORVO_TRY(created_at, detail::read_signed(*fields[2], "created_at"));
  ORVO_TRY(source_text, detail::read_string(*fields[3], "learning_source", kMaxShortTextBytes));
  ORVO_TRY(source, parse_learning_source(source_text));
  return LidPnEntry{std::make_shared<const std::string>(std::move(lid)),
                    std::make_shared<const std::string>(std::move(phone_number)), created_at, source};
}

}  // namespace ferrule::ferrobase::cached_records
