// signal_statements.h - the statements on identities, sessions and
// sender_keys. Every function binds the account's device id; none opens a
// transaction (the batch writers run inside the caller's).
#ifndef FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_SIGNAL_STATEMENTS_H
#define FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_SIGNAL_STATEMENTS_H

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

using ferrule::ferrobase::store_backend::Bytes;
using shared::QueryResult;
using shared::StoreConnection;

/// Addresses per IN-list of the batch statements.
inline constexpr std::size_t kSignalChunk = 900;

/// The three tables that share the statement shapes, with their payload column.
enum class SignalTable { Identities, Sessions, SenderKeys };

/// Upsert: INSERT ... ON CONFLICT (address, device_id) DO UPDATE SET payload = excluded.payload.
[[nodiscard]] QueryResult<std::int64_t> execute_upsert(StoreConnection& conn, SignalTable table,
                                                       std::string_view address, shared::Blob payload,
                                                       std::int32_t device_id);
[[nodiscard]] QueryResult<std::int64_t> execute_upsert_identity(StoreConnection& conn, std::string_view address,
                                                                shared::Blob key, std::int32_t device_id);
[[nodiscard]] QueryResult<std::int64_t> execute_upsert_session(StoreConnection& conn, std::string_view address,
                                                               shared::Blob record, std::int32_t device_id);
[[nodiscard]] QueryResult<std::int64_t> execute_upsert_sender_key(StoreConnection& conn, std::string_view address,
                                                                  shared::Blob record, std::int32_t device_id);

/// The payload of one address (LIMIT 1), or none.
[[nodiscard]] QueryResult<std::optional<Bytes>> read_payload(StoreConnection& conn, SignalTable table,
                                                             std::string_view address, std::int32_t device_id);
[[nodiscard]] QueryResult<std::int64_t> delete_one(StoreConnection& conn, SignalTable table,
                                                   std::string_view address, std::int32_t device_id);
/// Deletes the listed addresses in chunks of 900 (device_id bound first).
[[nodiscard]] QueryResult<void> delete_many(StoreConnection& conn, SignalTable table,
                                            std::span<const std::string> addresses, std::int32_t device_id);

/// The (address, record) pairs of the addresses that have a session, read
/// in chunks of 900 (device_id bound last).
[[nodiscard]] QueryResult<std::vector<ferrule::ferrobase::store_backend::SignalRecordEntry>> read_sessions_batch(
    StoreConnection& conn, std::span<const std::string> addresses, std::int32_t device_id);
/// Whether a session for exactly this address exists.
[[nodiscard]] QueryResult<bool> session_exists(StoreConnection& conn, std::string_view address,
                                               std::int32_t device_id);
/// Whether a session, else an identity, exists for any device of `user`:
/// addresses beginning with exactly the user's bytes and then "@" or ":"
/// (case and every character count; no pattern matching).
[[nodiscard]] QueryResult<bool> user_has_sessions_or_identities(StoreConnection& conn, std::string_view user,
                                                                std::int32_t device_id);

/// The half-open range [first, past) of the texts that begin with `user`
/// and then `separator`, in byte order.
struct UserPrefixRange {
  std::string first;  ///< user + separator
  std::string past;   ///< user + the byte after separator
};
[[nodiscard]] UserPrefixRange user_prefix_range(std::string_view user, char separator);

}  // namespace ferrule::storages::sqlite_storage::sqlite_store

#endif  // FERRULE_STORAGES_SQLITE_STORAGE_SRC_SQLITE_STORE_SIGNAL_STATEMENTS_H
