// peer_reading.h - reads the service's answers about peers the way the
// client reads them (first child by tag, byte contents, big-endian ids), so
// that tests can start sessions from what went over the wire (test use only).
#ifndef TESTKIT_LOCALSERVICE_TESTS_SUPPORT_PEER_READING_H
#define TESTKIT_LOCALSERVICE_TESTS_SUPPORT_PEER_READING_H

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/localservice/peer_account.h"

namespace testkit::localservice::e2e::reading {

inline const Node* child(const Node* node, std::string_view tag) {
  if (node == nullptr || node->children() == nullptr) return nullptr;
  for (const auto& c : *node->children()) {
    if (c.tag.view() == tag) return &c;
  }
  return nullptr;
}

inline std::vector<const Node*> all(const Node* node, std::string_view tag) {
  std::vector<const Node*> out;
  if (node == nullptr || node->children() == nullptr) return out;
  for (const auto& c : *node->children()) {
    if (c.tag.view() == tag) out.push_back(&c);
  }
  return out;
}

inline Bytes content(const Node* node) {
  if (node == nullptr || !node->content) return {};
  const auto* bytes = std::get_if<Bytes>(&*node->content);
  return bytes ? *bytes : Bytes{};
}

inline std::uint32_t big_endian(const Bytes& bytes) {
  std::uint32_t value = 0;
  for (const auto b : bytes) value = value << 8 | b;
  return value;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& bytes) {
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

/// A bundle read from a pre-key answer's <user> as the client reads it:
/// registration (4 bytes), identity (32), <key> and <skey> with 3-byte ids.
inline PreKeyBundle bundle_of(const Node& user) {
  PreKeyBundle bundle;
  bundle.registration_id = big_endian(content(child(&user, "registration")));
  bundle.identity_key = fixed<32>(content(child(&user, "identity")));
  if (const auto* key = child(&user, "key")) {
    EXPECT_EQ(content(child(key, "id")).size(), 3u);
    bundle.pre_key_id = big_endian(content(child(key, "id")));
    bundle.pre_key_public = fixed<32>(content(child(key, "value")));
  }
  const auto* skey = child(&user, "skey");
  EXPECT_NE(skey, nullptr);
  bundle.signed_pre_key_id = big_endian(content(child(skey, "id")));
  bundle.signed_pre_key_public = fixed<32>(content(child(skey, "value")));
  bundle.signed_pre_key_signature = fixed<64>(content(child(skey, "signature")));
  return bundle;
}

}  // namespace testkit::localservice::e2e::reading

#endif  // TESTKIT_LOCALSERVICE_TESTS_SUPPORT_PEER_READING_H
