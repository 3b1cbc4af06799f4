#include "ferrule/storages/sqlite-storage/src/sqlite_store/device_list_statements.h"

#include <nlohmann/json.hpp>

#include <array>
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
    if (position_ < 2) return fail("a device entry array needs at least 2 elements");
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
      if (position_ >= 3) return fail("a device entry array has at most 3 elements");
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

using RegistryRow = std::tuple<std::string, std::string, std::int32_t, std::optional<std::string>, std::optional<std::int32_t>>;

/// user_id, devices_json, timestamp, phash, raw_id.
[[nodiscard]] QueryResult<RegistryRow> decode_row(RowReader& r) {
  ORVO_TRY(user, r.text());
  ORVO_TRY(json, r.text());
  ORVO_TRY(timestamp, r.i32());
  ORVO_TRY(phash, r.optional_text());
  ORVO_TRY(raw_id, r.optional_i32());
  return RegistryRow{std::move(user), std::move(json), timestamp, std::move(phash), raw_id};
}

[[nodiscard]] StoreResult<DeviceList> device_list_from_row(RegistryRow row) {
  auto& [user, json, timestamp, phash, raw_id] = row;
  ORVO_TRY(devices, parse_device_entries(json));
  return DeviceList{std::move(user), std::move(devices), timestamp, std::move(phash), raw_id};
}

constexpr std::string_view kRegistryColumns =
    "SELECT `device_registry`.`user_id`, `device_registry`.`devices_json`, `device_registry`.`timestamp`, "
    "`device_registry`.`phash`, `device_registry`.`raw_id` FROM `device_registry`";

}  // namespace

std::string serialize_device_entries(std::span<const DeviceEntry> entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DeviceEntry& entry = entries[i];
    if (i != 0) out += ",";
    out += "{\"device_id\":" + std::to_string(entry.device_id) + ",\"key_index\":" +
           (entry.key_index ? std::to_string(*entry.key_index) : std::string("null")) +
           ",\"is_hosted\":" + (entry.is_hosted ? "true" : "false") + "}";
  }
  out += "]";
  return out;
}

StoreResult<std::vector<DeviceEntry>> parse_device_entries(std::string_view json) {
  EntriesReader reader;
  const bool parsed = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!parsed) return std::unexpected(StoreError::serialization(reader.error.empty() ? "invalid device list" : reader.error));
  return std::move(reader.entries);
}

QueryResult<std::int64_t> upsert_device_list(StoreConnection& conn, const DeviceList& list, std::int32_t device_id,
                                             std::int32_t updated_at) {
  static constexpr std::string_view kSql =
      "INSERT INTO \"device_registry\" (\"user_id\", \"devices_json\", \"timestamp\", \"phash\", \"device_id\", "
      "\"updated_at\", \"raw_id\") VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (\"user_id\", \"device_id\") DO UPDATE SET "
      "\"devices_json\" = excluded.\"devices_json\", \"timestamp\" = excluded.\"timestamp\", \"phash\" = "
      "excluded.\"phash\", \"updated_at\" = excluded.\"updated_at\", \"raw_id\" = excluded.\"raw_id\"";
  const std::string json = serialize_device_entries(list.devices);
  const SqlValue params[] = {
      std::string_view(list.user),
      std::string_view(json),
      static_cast<std::int32_t>(list.timestamp),
      list.phash ? SqlValue(std::string_view(*list.phash)) : SqlValue(nullptr),
      device_id,
      updated_at,
      list.raw_id ? SqlValue(*list.raw_id) : SqlValue(nullptr),
  };
  return conn.execute(Sql{kSql, Sql::kCached}, params);
}

StoreResult<std::optional<DeviceList>> read_device_list(StoreConnection& conn, std::string_view user,
                                                        std::int32_t device_id) {
  static constexpr std::string_view kSql =
      "SELECT `device_registry`.`user_id`, `device_registry`.`devices_json`, `device_registry`.`timestamp`, "
      "`device_registry`.`phash`, `device_registry`.`raw_id` FROM `device_registry` WHERE "
      "((`device_registry`.`user_id` = ?) AND (`device_registry`.`device_id` = ?)) LIMIT ?";
  const SqlValue params[] = {user, device_id, std::int64_t{1}};
  ORVO_TRY_MAP(row, conn.load_first<RegistryRow>(Sql{kSql, Sql::kCached}, params, decode_row), shared::to_store_error);
  if (!row) return std::optional<DeviceList>{};
  ORVO_TRY(list, device_list_from_row(std::move(*row)));
  return std::optional<DeviceList>(std::move(list));
}

StoreResult<std::vector<DeviceList>> read_device_lists(StoreConnection& conn, std::span<const std::string> users,
                                                       std::int32_t device_id) {
  std::vector<RegistryRow> rows;
  rows.reserve(users.size());
  auto read = shared::for_each_chunk<std::string>(users, kDeviceListChunk, [&](std::span<const std::string> chunk) {
    const std::string sql = std::string(kRegistryColumns) + " WHERE ((`device_registry`.`user_id` IN (" +
                            shared::placeholders(chunk.size()) + ")) AND (`device_registry`.`device_id` = ?))";
    std::vector<SqlValue> params;
    params.reserve(chunk.size() + 1);
    for (const std::string& user : chunk) params.emplace_back(std::string_view(user));
    params.emplace_back(device_id);
    return conn.load_all<RegistryRow>(Sql{sql, Sql::kFresh}, params, decode_row, rows);
  });
  ORVO_TRY_VOID_MAP(std::move(read), shared::to_store_error);
  std::vector<DeviceList> lists;
  lists.reserve(rows.size());
  for (auto& row : rows) {
    ORVO_TRY(list, device_list_from_row(std::move(row)));
    lists.push_back(std::move(list));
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
        ORVO_TRY(has_key, r.flag());
        return SenderKeyDeviceStatus{std::move(jid), has_key};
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
