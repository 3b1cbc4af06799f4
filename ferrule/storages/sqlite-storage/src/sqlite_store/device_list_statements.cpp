#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

#include "ferrule/storages/sqlite-storage/src/sqlite_store/detail/statement_support.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

using ferrule::ferrobase::store_backend::DeviceEntry;
using ferrule::ferrobase::store_backend::DeviceList;
using ferrule::ferrobase::store_backend::SenderKeyDeviceStatus;
using ferrule::ferrobase::store_backend::StoreError;
using ferrule::ferrobase::store_backend::StoreResult;

namespace {

/// SAX reader of the devices_json layout.
class EntriesReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<DeviceEntry> entries;
  std::string error;

  bool null() override { return scalar(Value{Kind::Null, 0, false}); }
  bool boolean(bool value) override { return scalar(Value{Kind::Bool, 0, value}); }
  bool number_integer(number_integer_t value) override {
    if (value < 0) return scalar(Value{Kind::Other, 0, false});
    return scalar(Value{Kind::Unsigned, static_cast<std::uint64_t>(value), false});
  }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Value{Kind::Unsigned, value, false}); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value{Kind::Other, 0, false}); }
  bool string(string_t&) override { return scalar(Value{Kind::Other, 0, false}); }
  bool binary(binary_t&) override { return scalar(Value{Kind::Other, 0, false}); }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0 || (depth_ == 2)) return open_skipped();
    if (depth_ != 1) return fail("expected an array of device entries");
    ++depth_;
    in_object_ = true;
    current_ = DeviceEntry{};
    seen_ = {};
    return true;
  }
  bool key(string_t& name) override {
    if (skip_depth_ > 0) return true;
    if (name == "device_id") key_ = 0;
    else if (name == "key_index") key_ = 1;
    else if (name == "is_hosted") key_ = 2;
    else key_ = -1;
    if (key_ >= 0) {
      if (seen_[static_cast<std::size_t>(key_)]) return fail("duplicate field `" + name + "`");
      seen_[static_cast<std::size_t>(key_)] = true;
    }
    return true;
  }
  bool end_object() override {
    if (skip_depth_ > 0) return close_skipped();
    --depth_;
    in_object_ = false;
    if (!seen_[0]) return fail("missing field `device_id`");
    entries.push_back(current_);
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0 || depth_ == 2) return open_skipped();
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    ++depth_;
    in_object_ = false;
    position_ = 0;
    current_ = DeviceEntry{};
    return true;
  }
  bool end_array() override {
    if (skip_depth_ > 0) return close_skipped();
    if (depth_ == 1) {
      depth_ = 0;
      return true;
    }
    --depth_;
    if (position_ < 2) return fail(wrong_length(position_));
    entries.push_back(current_);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(ex.what());
  }

 private:
  enum class Kind { Null, Bool, Unsigned, Other };
  struct Value {
    Kind kind;
    std::uint64_t number;
    bool flag;
  };

  /// The text of an entry array with `count` elements.
  static std::string wrong_length(int count) {
    return "invalid length " + std::to_string(count) + ", expected struct DeviceInfoDe with 3 elements";
  }
  bool fail(std::string text) {
    if (error.empty()) error = std::move(text);
    return false;
  }
  bool open_skipped() {
    if (skip_depth_ == 0 && !in_object_) return fail("a device entry element must be a number, null or a boolean");
    if (skip_depth_ == 0 && in_object_ && key_ >= 0) return fail("invalid type for a device entry field");
    ++skip_depth_;
    return true;
  }
  bool close_skipped() {
    --skip_depth_;
    return true;
  }

  bool scalar(const Value& value) {
    if (skip_depth_ > 0) return true;
    if (depth_ != 2) return fail("expected a device entry");
    int field = key_;
    if (!in_object_) {
      if (position_ >= 3) return fail(wrong_length(position_ + 1));
      field = position_++;
    }
    switch (field) {
      case 0:
        if (value.kind != Kind::Unsigned || value.number > 65535) return fail("invalid device_id");
        current_.device_id = static_cast<std::uint16_t>(value.number);
        return true;
      case 1:
        if (value.kind == Kind::Null) {
          current_.key_index.reset();
          return true;
        }
        if (value.kind != Kind::Unsigned || value.number > std::numeric_limits<std::uint32_t>::max()) {
          return fail("invalid key_index");
        }
        current_.key_index = static_cast<std::uint32_t>(value.number);
        return true;
      case 2:
        if (value.kind != Kind::Bool) return fail("invalid is_hosted");
        current_.is_hosted = value.flag;
        return true;
      default: return true;  // an unknown key's scalar value
    }
  }

  int depth_ = 0;
  int skip_depth_ = 0;
  bool in_object_ = false;
  int key_ = -1;
  int position_ = 0;
  std::array<bool, 3> seen_{};
  DeviceEntry current_;
};

/// user_id, devices_json, timestamp, phash, raw_id. The timestamp is read as
/// a 64-bit integer: whole values and older 32-bit ones alike.
[[nodiscard]] QueryResult<DeviceRegistryRow> decode_row(RowReader& r) {
  ORVO_TRY(user, r.text());
  ORVO_TRY(json, r.text());
  ORVO_TRY(timestamp, r.i64());
  ORVO_TRY(phash, r.optional_text());
  ORVO_TRY(raw_id, r.optional_i32());
  return DeviceRegistryRow{std::move(user), std::move(json), timestamp, std::move(phash), raw_id};
}

[[nodiscard]] StoreResult<DeviceList> device_list_from_row(DeviceRegistryRow row) {
  ORVO_TRY(devices, parse_device_entries(row.devices_json));
  devices.shrink_to_fit();
  return DeviceList{std::move(row.user_id), std::move(devices), row.timestamp, std::move(row.phash), row.raw_id};
}

/// Reads exactly the form serialize_device_entries() writes (no blanks,
/// members in their order, canonical decimals) without the general reader;
/// none for any other text, which the general reader then judges. Every
/// text it accepts reads the same through the general reader.
[[nodiscard]] std::optional<std::vector<DeviceEntry>> read_written_form(std::string_view json) {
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

constexpr std::string_view kRegistryColumns =
    "SELECT `device_registry`.`user_id`, `device_registry`.`devices_json`, `device_registry`.`timestamp`, "
    "`device_registry`.`phash`, `device_registry`.`raw_id` FROM `device_registry`";

}  // namespace

std::string serialize_device_entries(std::span<const DeviceEntry> entries) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DeviceEntry& entry = entries[i];
    if (i != 0) out += ',';
    out += "{\"device_id\":";
    out += std::to_string(entry.device_id);
    out += ",\"key_index\":";
    out += entry.key_index ? std::to_string(*entry.key_index) : std::string("null");
    out += ",\"is_hosted\":";
    out += entry.is_hosted ? "true" : "false";
    out += '}';
  }
  out += ']';
  return out;
}

StoreResult<std::vector<DeviceEntry>> parse_device_entries(std::string_view json) {
  // What this store wrote reads without the general reader (several times
  // faster); anything else, older forms and damage included, goes through it.
  if (auto written = read_written_form(json)) return std::move(*written);
  EntriesReader reader;
  bool parsed = false;
  // The reader reports every syntax error through parse_error(); the guard
  // keeps anything else the parser might throw (allocation) inside the store.
  try {
    parsed = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& ex) {
    return std::unexpected(StoreError::serialization(std::string(ex.what())));
  }
  if (!parsed) return std::unexpected(StoreError::serialization(reader.error.empty() ? "invalid device list" : reader.error));
  return std::move(reader.entries);
}

DeviceRegistryRow device_registry_row(const DeviceList& list) {
  return DeviceRegistryRow{list.user, serialize_device_entries(list.devices), list.timestamp, list.phash, list.raw_id};
}

QueryResult<std::int64_t> upsert_device_registry_row(StoreConnection& conn, const DeviceRegistryRow& row,
                                                     std::int32_t device_id, std::int64_t updated_at) {
  static constexpr std::string_view kSql =
      "INSERT INTO `device_registry` (`user_id`, `devices_json`, `timestamp`, `phash`, `device_id`, `updated_at`, "
      "`raw_id`) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (`user_id`, `device_id`) DO UPDATE SET "
      "`devices_json` = excluded.`devices_json`, `timestamp` = excluded.`timestamp`, `phash` = excluded.`phash`, "
      "`updated_at` = excluded.`updated_at`, `raw_id` = excluded.`raw_id`";
  const SqlValue params[] = {
      std::string_view(row.user_id),
      std::string_view(row.devices_json),
      row.timestamp,
      row.phash ? SqlValue(std::string_view(*row.phash)) : SqlValue(nullptr),
      device_id,
      updated_at,
      row.raw_id ? SqlValue(*row.raw_id) : SqlValue(nullptr),
  };
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::int64_t> upsert_device_list(StoreConnection& conn, const DeviceList& list, std::int32_t device_id,
                                             std::int64_t updated_at) {
  return upsert_device_registry_row(conn, device_registry_row(list), device_id, updated_at);
}

StoreResult<std::optional<DeviceList>> read_device_list(StoreConnection& conn, std::string_view user,
                                                        std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `device_registry`.`user_id`, `device_registry`.`devices_json`, `device_registry`.`timestamp`, "
      "`device_registry`.`phash`, `device_registry`.`raw_id` FROM `device_registry` WHERE "
      "((`device_registry`.`user_id` = ?) AND (`device_registry`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {user, device_id, std::int64_t{1}};
  ORVO_TRY_MAP(row, conn.load_first<DeviceRegistryRow>(Sql{kSql, Sql::kCached}, params, decode_row), shared::to_store_error);
  if (!row) return std::optional<DeviceList>{};
  ORVO_TRY(list, device_list_from_row(std::move(*row)));
  return std::optional<DeviceList>(std::move(list));
}

StoreResult<std::vector<DeviceList>> read_device_lists(StoreConnection& conn, std::span<const std::string> users,
                                                       std::int32_t device_id) {
  std::vector<DeviceList> lists;
  lists.reserve(std::min(users.size(), kDeviceListChunk));
  std::vector<DeviceRegistryRow> rows;
  for (std::size_t at = 0; at < users.size(); at += kDeviceListChunk) {
    const auto chunk = users.subspan(at, std::min(kDeviceListChunk, users.size() - at));
    const std::string sql = std::string(kRegistryColumns) + " WHERE ((`device_registry`.`user_id` IN (" +
                            shared::placeholders(chunk.size()) + ")) AND (`device_registry`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    for (const std::string& user : chunk) params.emplace_back(std::string_view(user));
    params.emplace_back(device_id);
    // A chunk's rows are collected first and decoded after its statement
    // has finished, so no statement stays open across a failed decode.
    rows.clear();
    ORVO_TRY_VOID_MAP(conn.load_all<DeviceRegistryRow>(Sql{sql, Sql::kFresh}, params, decode_row, rows),
                      shared::to_store_error);
    for (auto& row : rows) {
      ORVO_TRY(list, device_list_from_row(std::move(row)));
      lists.push_back(std::move(list));
    }
  }
  return lists;
}

QueryResult<std::int64_t> delete_device_list_row(StoreConnection& conn, std::string_view user, std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `device_registry` WHERE ((`device_registry`.`user_id` = ?) AND (`device_registry`.`device_id` = ?))";
  const SqlValue params[] = {user, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<std::vector<SenderKeyDeviceStatus>> read_sender_key_devices(StoreConnection& conn,
                                                                        std::string_view group_jid,
                                                                        std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `sender_key_devices`.`device_jid`, `sender_key_devices`.`has_key` FROM `sender_key_devices` WHERE "
      "((`sender_key_devices`.`group_jid` = ?) AND (`sender_key_devices`.`device_id` = ?))";
  const SqlValue params[] = {group_jid, device_id};
  std::vector<SenderKeyDeviceStatus> rows;
  ORVO_TRY_VOID(conn.load_all<SenderKeyDeviceStatus>(
      Sql{kSql, Sql::kCached}, params,
      [](RowReader& r) -> QueryResult<SenderKeyDeviceStatus> {
        ORVO_TRY(jid, r.text());
        // Read whole: any value other than 0 is a positive mark, also one
        // beyond 32 bits.
        ORVO_TRY(has_key, r.i64());
        return SenderKeyDeviceStatus{std::move(jid), has_key != 0};
      },
      rows));
  return rows;
}

QueryResult<void> upsert_sender_key_devices(StoreConnection& conn, std::string_view group_jid,
                                            std::span<const SenderKeyDeviceStatus> devices, std::int32_t device_id,
                                            std::int64_t now) {
  return shared::for_each_chunk<SenderKeyDeviceStatus>(devices, kSenderKeyDeviceChunk, [&](std::span<const SenderKeyDeviceStatus> chunk) -> QueryResult<void> {
    const std::string sql =
        "INSERT INTO `sender_key_devices` (`group_jid`, `device_jid`, `has_key`, `device_id`, `updated_at`) VALUES " +
        shared::value_groups(chunk.size(), 5) +
        " ON CONFLICT (`group_jid`, `device_jid`, `device_id`) DO UPDATE SET `has_key` = excluded.`has_key`, "
        "`updated_at` = ?";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() * 5 + 1);
    for (const SenderKeyDeviceStatus& device : chunk) {
      params.emplace_back(group_jid);
      params.emplace_back(std::string_view(device.device_jid));
      params.emplace_back(std::int32_t{device.has_key ? 1 : 0});
      params.emplace_back(device_id);
      params.emplace_back(now);
    }
    params.emplace_back(now);
    ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, params));
    return {};
  });
}

QueryResult<std::int64_t> delete_sender_key_group(StoreConnection& conn, std::string_view group_jid,
                                                  std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "DELETE FROM `sender_key_devices` WHERE ((`sender_key_devices`.`group_jid` = ?) AND "
      "(`sender_key_devices`.`device_id` = ?))";
  const SqlValue params[] = {group_jid, device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

QueryResult<void> delete_sender_key_device_jids(StoreConnection& conn, std::span<const std::string> device_jids,
                                                std::int32_t device_id) {
  return shared::for_each_chunk<std::string>(device_jids, kSenderKeyDeviceChunk, [&](std::span<const std::string> chunk) -> QueryResult<void> {
    const std::string sql = "DELETE FROM `sender_key_devices` WHERE ((`sender_key_devices`.`device_jid` IN (" +
                            shared::placeholders(chunk.size()) + ")) AND (`sender_key_devices`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    for (const std::string& jid : chunk) params.emplace_back(std::string_view(jid));
    params.emplace_back(device_id);
    ORVO_TRY_VOID(conn.execute(Sql{sql, Sql::kFresh}, params));
    return {};
  });
}

QueryResult<std::int64_t> delete_all_sender_key_devices(StoreConnection& conn, std::int32_t device_id) {
  static constexpr std::string_view kSql = "DELETE FROM `sender_key_devices` WHERE (`sender_key_devices`.`device_id` = ?)";
  const SqlValue params[] = {device_id};
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

}  // namespace ferrule::storages::sqlite_storage::sqlite_store
