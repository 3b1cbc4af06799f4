// content_fingerprint.cpp - the content fingerprint of a message.
#include "ferrule/src/message/content_fingerprint.h"

#include <algorithm>
#include <span>

#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message {

ContentFingerprint content_fingerprint_into(const ferrule::ferroschema::Message& message, std::string& buffer) {
  buffer.clear();
  message.AppendToString(&buffer);
  ferrule::ferrobase::libsignal::crypto::Digest digest(ferrule::ferrobase::libsignal::crypto::HashAlgorithm::Sha256);
  digest.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
  const auto full = digest.finalize();
  ContentFingerprint out{};
  std::copy_n(full.begin(), std::min(out.size(), full.size()), out.begin());
  if (buffer.capacity() > kFingerprintBufferCap) {
    std::string().swap(buffer);
    buffer.reserve(kFingerprintBufferCap);
  }
  return out;
}

ContentFingerprint content_fingerprint(const ferrule::ferroschema::Message& message) {
  thread_local std::string scratch;
  return content_fingerprint_into(message, scratch);
}

}  // namespace ferrule::message
