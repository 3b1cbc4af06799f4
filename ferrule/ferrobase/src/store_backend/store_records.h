// store_records.h - the values that the protocol store's operations take and
// return (see store_backend.h). Plain values, no behaviour; the store owns
// their stored forms.
#ifndef FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_RECORDS_H
#define FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_RECORDS_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrule::ferrobase::store_backend {

/// A byte string of any length.
using Bytes = std::vector<std::uint8_t>;
/// Exactly 32 bytes (identity keys, index MACs, message secrets).
using Key32 = std::array<std::uint8_t, 32>;

/// An identity key of a remote device, under its Signal address text.
struct IdentityEntry {
  std::string address;
  Key32 key{};
  friend bool operator==(const IdentityEntry&, const IdentityEntry&) = default;
};

/// A serialized session or sender-key record under its address (for sender
/// keys, the sender-key name text).
struct SignalRecordEntry {
  std::string address;
  Bytes record;
  friend bool operator==(const SignalRecordEntry&, const SignalRecordEntry&) = default;
};

/// A one-time or signed pre-key record under its id.
struct PreKeyEntry {
  std::uint32_t id = 0;
  Bytes record;
  friend bool operator==(const PreKeyEntry&, const PreKeyEntry&) = default;
};

/// An app-state sync key as the primary device sent it.
struct AppStateSyncKey {
  Bytes key_data;  ///< the key material; 32 bytes in every record read back
  Bytes fingerprint;
  std::int64_t timestamp = 0;
  friend bool operator==(const AppStateSyncKey&, const AppStateSyncKey&) = default;
};

/// The synchronisation state of one app-state collection.
struct HashState {
  std::uint64_t version = 0;
  std::array<std::uint8_t, 128> hash{};  ///< the collection's LT-hash
  std::map<std::string, Bytes> entries;  ///< kept for the sync engine; opaque to the store
  bool flag4 = false;
  bool flag5 = false;
  friend bool operator==(const HashState&, const HashState&) = default;
};

/// One mutation's MAC pair.
struct AppStateMutationMac {
  Bytes index_mac;
  Bytes value_mac;
  friend bool operator==(const AppStateMutationMac&, const AppStateMutationMac&) = default;
};

/// A known pair of LID and phone number (user parts, no server).
struct LidPnMappingEntry {
  std::string lid;
  std::string phone_number;
  std::int64_t created_at = 0;  ///< Unix seconds, as the caller gives it
  std::string learning_source;
  std::int64_t updated_at = 0;  ///< Unix seconds, as the caller gives it
  friend bool operator==(const LidPnMappingEntry&, const LidPnMappingEntry&) = default;
};

/// Whether one member device of a group holds the account's sender key.
struct SenderKeyDeviceStatus {
  std::string device_jid;
  bool has_key = false;
  friend bool operator==(const SenderKeyDeviceStatus&, const SenderKeyDeviceStatus&) = default;
};

/// One device of a user's device list.
struct DeviceEntry {
  std::uint16_t device_id = 0;
  std::optional<std::uint32_t> key_index;
  bool is_hosted = false;
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

/// The last known device list of a peer user.
struct DeviceList {
  std::string user;  ///< the user's JID text, as the caller keys it
  std::vector<DeviceEntry> devices;
  /// The list's timestamp (Unix seconds, as the server sent it); stored and
  /// read back whole, every signed 64-bit value included.
  std::int64_t timestamp = 0;
  std::optional<std::string> phash;
  std::optional<std::int32_t> raw_id;  ///< the user's identity number, when the list carried one
  friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

/// A trusted-contact token row's value.
struct TcTokenEntry {
  Bytes token;  ///< empty only in sender-only rows
  std::int64_t token_timestamp = 0;
  std::optional<std::int64_t> sender_timestamp;
  friend bool operator==(const TcTokenEntry&, const TcTokenEntry&) = default;
};

/// A decrypted inbound message waiting for its durable commit.
struct PendingInboundEntry {
  std::string chat;
  std::string sender;
  std::string id;  ///< the stanza id
  Bytes message;
  friend bool operator==(const PendingInboundEntry&, const PendingInboundEntry&) = default;
};

/// The key of a pending inbound message.
struct PendingInboundKey {
  std::string chat;
  std::string sender;
  std::string id;
  friend bool operator==(const PendingInboundKey&, const PendingInboundKey&) = default;
};

/// A message secret to store, with its retention values.
struct MessageSecretEntry {
  std::string chat;
  std::string sender;
  std::string msg_id;
  Key32 secret{};
  std::int64_t message_ts = 0;  ///< parent message time (Unix seconds), 0 = unknown
  std::int64_t expires_at = 0;  ///< absolute deadline (Unix seconds), 0 = never
};

/// A stored message secret with its parent message's time.
struct MessageSecret {
  Bytes secret;
  std::int64_t message_ts = 0;
  friend bool operator==(const MessageSecret&, const MessageSecret&) = default;
};

/// Size figures of the store's database file.
struct StorageStats {
  std::string path;  ///< the database path reduced to a file path
  std::uint64_t page_size = 0;
  std::uint64_t page_count = 0;
  std::uint64_t freelist_count = 0;
  std::int64_t cache_size = 0;  ///< PRAGMA cache_size as SQLite reports it
  std::uint64_t database_size_bytes = 0;         ///< page size times page count
  std::uint64_t cache_bytes_per_connection = 0;  ///< capped at the database size
  std::uint32_t connections = 0;                 ///< write pool plus read pool
  std::uint64_t page_cache_budget_bytes = 0;     ///< per connection times connections
  std::optional<std::uint64_t> wal_bytes;        ///< write-ahead log size; none when unreadable
};

}  // namespace ferrule::ferrobase::store_backend

#endif  // FERRULE_FERROBASE_SRC_STORE_BACKEND_STORE_RECORDS_H
