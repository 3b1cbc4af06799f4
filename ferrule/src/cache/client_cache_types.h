// client_cache_types.h - the keys and values of the client's small caches
// (sent messages kept for retries, retry bookkeeping, at-most-once records
// of the retry and peer-data paths, per-chat queues, resolved direct
// devices) and the cache types over them. The records whose contents belong
// to their users (a chat's processing queue, a pending peer-data request, a
// resolved direct-device entry) are only declared here: their users define
// them, and the caches hold them through shared references.
#ifndef FERRULE_SRC_CACHE_CLIENT_CACHE_TYPES_H
#define FERRULE_SRC_CACHE_CLIENT_CACHE_TYPES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::cache {

/// A sent message kept for retries: its id and its chat, the chat already
/// in its LID form when the mapping was known.
struct SentMessageKey {
  std::string message_id;
  ferrule::ferrobase::binary::Jid chat;
  friend bool operator==(const SentMessageKey&, const SentMessageKey&) = default;
};
inline void append_key_bytes(std::string& out, const SentMessageKey& key) {
  append_key_bytes(out, static_cast<std::uint64_t>(key.message_id.size()));
  out.append(key.message_id);
  append_key_bytes(out, key.chat);
}
/// The encoded message, shared between the cache and a pending store write.
using SentPayload = std::shared_ptr<const std::vector<std::uint8_t>>;

/// One received message: its chat, its id and its sender.
struct MessageRef {
  ferrule::ferrobase::binary::Jid chat;
  std::string message_id;
  ferrule::ferrobase::binary::Jid sender;
  friend bool operator==(const MessageRef&, const MessageRef&) = default;
};
inline void append_key_bytes(std::string& out, const MessageRef& key) {
  append_key_bytes(out, key.chat);
  append_key_bytes(out, static_cast<std::uint64_t>(key.message_id.size()));
  out.append(key.message_id);
  append_key_bytes(out, key.sender);
}
/// The value of a cache where only the presence of a key counts.
struct Seen {
  friend bool operator==(const Seen&, const Seen&) = default;
};

/// The retry count of one received message.
struct RetryCount {
  /// 1 to 5.
  std::uint8_t attempts = 0;
  /// The number of the reason that last set the count; 255 = none recorded.
  std::uint8_t reason = 255;
  friend bool operator==(const RetryCount&, const RetryCount&) = default;
};

/// A mark that the retry-receipt and peer-data paths leave on a message id.
struct MessageMark {
  std::uint8_t flags = 0;
  friend bool operator==(const MessageMark&, const MessageMark&) = default;
};

/// A retry receipt already handled, stamped with the clock reading of its
/// first handling.
struct RetryRecord {
  std::uint64_t created_at = 0;
};

/// Defined by their users.
struct ChatQueue;
struct PeerDataRequest;
struct DirectDeviceEntry;

using SentMessageCache = PortableCache<SentMessageKey, SentPayload>;
using RetryCountCache = PortableCache<std::string, RetryCount>;
using MessageMarkCache = PortableCache<std::string, MessageMark>;
using RetryRecordCache = PortableCache<std::string, std::shared_ptr<const RetryRecord>>;
using SeenMessageCache = PortableCache<MessageRef, Seen>;
using PeerDataRequestCache = PortableCache<std::string, std::shared_ptr<PeerDataRequest>>;
using ChatQueueCache = PortableCache<std::string, std::shared_ptr<ChatQueue>>;
using DirectDeviceCache = PortableCache<ferrule::ferrobase::binary::Jid, std::shared_ptr<const DirectDeviceEntry>>;

/// The kept payload of a sent message, left in the cache: several devices
/// of a group may ask for a retry of one message at once, and each of them
/// must find it (taking it out would make every later one miss).
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<SentPayload>> find_sent_message(
    const SentMessageCache& cache, const SentMessageKey& key);

}  // namespace ferrule::cache

// Compiled once, in client_cache_types.cpp.
extern template class ferrule::cache::PortableCache<ferrule::cache::SentMessageKey, ferrule::cache::SentPayload>;
extern template class ferrule::cache::PortableCache<std::string, ferrule::cache::RetryCount>;
extern template class ferrule::cache::PortableCache<std::string, ferrule::cache::MessageMark>;
extern template class ferrule::cache::PortableCache<std::string, std::shared_ptr<const ferrule::cache::RetryRecord>>;
extern template class ferrule::cache::PortableCache<ferrule::cache::MessageRef, ferrule::cache::Seen>;
extern template class ferrule::cache::PortableCache<std::string, std::shared_ptr<ferrule::cache::PeerDataRequest>>;
extern template class ferrule::cache::PortableCache<std::string, std::shared_ptr<ferrule::cache::ChatQueue>>;
extern template class ferrule::cache::PortableCache<ferrule::ferrobase::binary::Jid,
                                                    std::shared_ptr<const ferrule::cache::DirectDeviceEntry>>;

#endif  // FERRULE_SRC_CACHE_CLIENT_CACHE_TYPES_H
