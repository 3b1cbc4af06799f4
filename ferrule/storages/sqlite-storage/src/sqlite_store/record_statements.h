// record_statements.h - the statements on base_keys, lid_pn_mapping,
// tc_tokens and group_metadata. Every function binds the account's device
// id; none opens a transaction. Every time is bound and read as a whole
// 64-bit integer.
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_RECORD_STATEMENTS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_RECORD_STATEMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/src/store_backend/store_records.h"
#include "ferrule/storages/sqlite-storage/src/shared/store_connection.h"

namespace ferrule::storages::sqlite_storage::sqlite_store {

// [base_keys]
/// Stores a base key; on conflict only the key changes (created_at stays).
/// `created_at` is Unix seconds, stored whole.
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_base_key(shared::StoreConnection& conn,
                                                                std::string_view address,
                                                                std::string_view message_id, shared::Blob base_key,
                                                                std::int32_t device_id, std::int64_t created_at);
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_base_key(
    shared::StoreConnection& conn, std::string_view address, std::string_view message_id, std::int32_t device_id);
/// True when the stored key equals `base_key` byte for byte.
[[nodiscard]] shared::QueryResult<bool> has_same_base_key(shared::StoreConnection& conn, std::string_view address,
                                                          std::string_view message_id, shared::Blob base_key,
                                                          std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_base_key_row(shared::StoreConnection& conn,
                                                                    std::string_view address,
                                                                    std::string_view message_id,
                                                                    std::int32_t device_id);
/// Deletes rows with created_at strictly below the cut-off (both compared
/// as whole 64-bit values).
[[nodiscard]] shared::QueryResult<std::uint32_t> delete_expired_base_key_rows(shared::StoreConnection& conn,
                                                                             std::int64_t cutoff,
                                                                             std::int32_t device_id);

// [lid_pn_mapping]
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::LidPnMappingEntry>> read_lid_mapping_by_lid(
    shared::StoreConnection& conn, std::string_view lid, std::int32_t device_id);
/// The row of the phone number with the greatest updated_at.
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::LidPnMappingEntry>> read_lid_mapping_by_pn(
    shared::StoreConnection& conn, std::string_view phone_number, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::vector<ferrule::ferrobase::store_backend::LidPnMappingEntry>> read_all_lid_mappings(
    shared::StoreConnection& conn, std::int32_t device_id);
/// Inserts or updates one mapping; created_at of an existing row stays.
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_lid_mapping(shared::StoreConnection& conn,
                                                                   const ferrule::ferrobase::store_backend::LidPnMappingEntry& entry,
                                                                   std::int32_t device_id);

// [tc_tokens]
inline constexpr std::size_t kTcTokenChunk = 500;
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::TcTokenEntry>> read_tc_token(
    shared::StoreConnection& conn, std::string_view jid, std::int32_t device_id);
/// One optional entry per requested JID, in request order (chunks of 500).
[[nodiscard]] shared::QueryResult<std::vector<std::optional<ferrule::ferrobase::store_backend::TcTokenEntry>>> read_tc_tokens(
    shared::StoreConnection& conn, std::span<const std::string> jids, std::int32_t device_id);
/// Replaces all four value columns (an absent sender time clears it).
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_tc_token(shared::StoreConnection& conn, std::string_view jid,
                                                                const ferrule::ferrobase::store_backend::TcTokenEntry& entry,
                                                                std::int32_t device_id, std::int64_t now);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_tc_token_row(shared::StoreConnection& conn,
                                                                    std::string_view jid, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::vector<std::string>> read_all_tc_token_jids(shared::StoreConnection& conn,
                                                                                   std::int32_t device_id);
/// Deletes rows whose token half and sender half are both dead.
[[nodiscard]] shared::QueryResult<std::uint32_t> delete_expired_tc_token_rows(shared::StoreConnection& conn,
                                                                             std::int64_t token_cutoff,
                                                                             std::int64_t sender_cutoff,
                                                                             std::int32_t device_id);
/// Moves sender_timestamp forward (creating a sender-only row when none).
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_tc_token_sender_timestamp(shared::StoreConnection& conn,
                                                                                 std::string_view jid,
                                                                                 std::int64_t sender_timestamp,
                                                                                 std::int32_t device_id,
                                                                                 std::int64_t now);
/// The read-compare-write of a received token; runs inside the caller's
/// immediate transaction. Writes when there is no row, when the stored
/// token is empty, or when `token_timestamp` is not older than the stored
/// one; never touches sender_timestamp. Returns whether it wrote.
[[nodiscard]] shared::QueryResult<bool> store_received_tc_token_rows(shared::StoreConnection& conn,
                                                                     std::string_view jid, shared::Blob token,
                                                                     std::int64_t token_timestamp,
                                                                     std::int32_t device_id, std::int64_t now);
/// The cut-off of the last `buckets` buckets of `duration` seconds at `now`
/// (duration clamped to 1..15552000, buckets raised to 1).
[[nodiscard]] std::int64_t tc_token_cutoff(std::int64_t now, std::int64_t duration, std::int64_t buckets);

// [group_metadata]
[[nodiscard]] shared::QueryResult<std::optional<ferrule::ferrobase::store_backend::Bytes>> read_group_metadata(
    shared::StoreConnection& conn, std::string_view group_jid, std::int32_t device_id);
[[nodiscard]] shared::QueryResult<std::int64_t> upsert_group_metadata(shared::StoreConnection& conn,
                                                                      std::string_view group_jid, shared::Blob info,
                                                                      std::int32_t device_id, std::int64_t now);
[[nodiscard]] shared::QueryResult<std::int64_t> delete_group_metadata_row(shared::StoreConnection& conn,
                                                                          std::string_view group_jid,
                                                                          std::int32_t device_id);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_RECORD_STATEMENTS_H
