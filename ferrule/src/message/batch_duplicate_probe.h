// batch_duplicate_probe.h - the duplicate test of one inbound commit batch:
// the same message offered twice (the same object, or a byte-identical
// encoding) under different identities is reported the second time.
//
//   BatchDuplicateProbe probe;                       // one per batch
//   if (!probe.admit(message_key_hash, message, &entry)) continue;  // a duplicate
//
// Messages are grouped by their 64-bit message-key hash. A bucket holds at
// most 8 entries; a ninth message under one hash is admitted without any
// comparison (the probe never grows past that per hash, and never compares
// more than 8 encodings). Each message is encoded at most once, and only
// when a comparison needs it. The probe keeps pointers: the messages and
// identities must outlive it (they live in the batch).
#ifndef FERRULE_SRC_MESSAGE_BATCH_DUPLICATE_PROBE_H
#define FERRULE_SRC_MESSAGE_BATCH_DUPLICATE_PROBE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message {

class BatchDuplicateProbe {
 public:
  /// Entries per hash bucket at most.
  static constexpr std::size_t kBucketLimit = 8;

  /// True when `message` is new to the batch (it is then recorded), or when
  /// its bucket is full; false when an entry of another identity holds the
  /// same message object or a byte-identical encoding.
  [[nodiscard]] bool admit(std::uint64_t hash, const ferrule::ferroschema::Message& message, const void* identity);

 private:
  struct Entry {
    const ferrule::ferroschema::Message* message;
    const void* identity;
    std::optional<std::string> encoding;
  };
  std::unordered_map<std::uint64_t, std::vector<Entry>> buckets_;
};

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_BATCH_DUPLICATE_PROBE_H
