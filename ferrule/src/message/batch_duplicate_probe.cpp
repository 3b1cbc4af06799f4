#include "ferrule/src/message/batch_duplicate_probe.h"

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"

namespace ferrule::message {

bool BatchDuplicateProbe::admit(std::uint64_t hash, const ferrule::ferroschema::Message& message,
                                const void* identity) {
  auto& bucket = buckets_[hash];
  if (bucket.size() >= kBucketLimit) return true;
  std::optional<std::string> own;
  for (auto& entry : bucket) {
    if (entry.identity == identity) continue;
    if (entry.message == &message) return false;
    if (!own) own = ferrule::ferroschema::encode_message(message);
    if (!entry.encoding) entry.encoding = ferrule::ferroschema::encode_message(*entry.message);
    if (*entry.encoding == *own) return false;
  }
  bucket.push_back(Entry{&message, identity, std::move(own)});
  return true;
}

}  // namespace ferrule::message
