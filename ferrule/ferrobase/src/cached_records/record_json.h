// record_json.h - the JSON texts of the client's cached records: a JID, a
// device list and its entries, a group routing record and a LID/phone-number
// pair.
//
// Writers produce compact JSON (no blanks) with the keys in a fixed order.
// Readers accept a record as an object (keys in any order, unknown keys
// skipped with whatever value they hold, a repeated known key an error) or
// as an array holding the values in key order; every number must fit its
// field. The texts come from a store that may be damaged, so readers bound
// the text's size, every list and text, and never recurse per nesting level;
// a refused text yields no record at all.
//
//   ORVO_TRY(text, write_device_list(list));
//   ORVO_TRY(back, read_device_list(text));
#ifndef FERRULE_FERROBASE_SRC_CACHED_RECORDS_RECORD_JSON_H
#define FERRULE_FERROBASE_SRC_CACHED_RECORDS_RECORD_JSON_H

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/src/cached_records/lid_pn_entry.h"
#include "ferrule/ferrobase/src/cached_records/record_json_error.h"
#include "ferrule/ferrobase/src/store_backend/store_records.h"

namespace ferrule::ferrobase::cached_records {

/// The largest text a reader looks at.
inline constexpr std::size_t kMaxRecordTextBytes = 16 * 1024 * 1024;
/// The longest user, LID, phone-number, map-key or hash text a record holds.
inline constexpr std::size_t kMaxShortTextBytes = 1024;
/// The most devices of one list, participants or map members of one group.
inline constexpr std::size_t kMaxListItems = 65'536;

// [JID] {"user":…,"server":…,"agent":…,"device":…,"integrator":…}; the
// server as its domain text (an unknown text fails with the JID type's
// "Invalid JID format: unknown server: <text>").
[[nodiscard]] std::expected<std::string, RecordJsonError> write_jid(const ferrule::ferrobase::binary::Jid& jid);
[[nodiscard]] std::expected<ferrule::ferrobase::binary::Jid, RecordJsonError> read_jid(std::string_view text);

// [DEVICE LIST] {"user":…,"devices":[…],"timestamp":…,"phash":…|null[,"raw_id":…]}
// with each entry {"device_id":…,"key_index":…|null,"is_hosted":…}. The
// raw id is written as the unsigned 32-bit value whose bits the record's
// signed field holds, and read back to the same bits.
[[nodiscard]] std::expected<std::string, RecordJsonError> write_device_list(
    const ferrule::ferrobase::store_backend::DeviceList& list);
[[nodiscard]] std::expected<ferrule::ferrobase::store_backend::DeviceList, RecordJsonError> read_device_list(
    std::string_view text);
/// The entries alone, as the protocol store keeps them beside the list's
/// other columns: "[]" or an array of entry objects. Cannot fail.
[[nodiscard]] std::string write_device_entries(std::span<const ferrule::ferrobase::store_backend::DeviceEntry> entries);
/// An array of entries, each an object or a [device_id, key_index,
/// is_hosted?] array.
[[nodiscard]] std::expected<std::vector<ferrule::ferrobase::store_backend::DeviceEntry>, RecordJsonError>
read_device_entries(std::string_view text);

// [GROUP ROUTING] {"participants":[…],"addressing_mode":"pn"|"lid"
// [,"is_community_announce":…],"lid_to_pn_map":{…}}; in the map a name given
// twice keeps the later value.
[[nodiscard]] std::expected<std::string, RecordJsonError> write_group_routing_info(const GroupRoutingInfo& info);
[[nodiscard]] std::expected<GroupRoutingInfo, RecordJsonError> read_group_routing_info(std::string_view text);

// [LID PAIR] {"lid":…,"phone_number":…,"created_at":…,"learning_source":…}.
/// Fails (Shape) for an entry without its lid or phone-number text.
[[nodiscard]] std::expected<std::string, RecordJsonError> write_lid_pn_entry(const LidPnEntry& entry);
[[nodiscard]] std::expected<LidPnEntry, RecordJsonError> read_lid_pn_entry(std::string_view text);

}  // namespace ferrule::ferrobase::cached_records

#endif  // FERRULE_FERROBASE_SRC_CACHED_RECORDS_RECORD_JSON_H
