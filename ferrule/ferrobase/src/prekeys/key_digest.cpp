// key_digest.cpp - the reasoned fetch request and the digest reader.
#include "ferrule/ferrobase/src/prekeys/key_digest.h"

#include <algorithm>
#include <utility>

#include "ferrule/ferrobase/src/prekeys/key_request.h"
#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::prekeys {
namespace {

using binary::NodeRef;

/// The byte content of `node`, empty when there is none or it is not bytes.
binary::Bytes bytes_of(const NodeRef* node) {
  if (node == nullptr) return {};
  const auto* bytes = node->bytes();
  if (bytes == nullptr) return {};
  return binary::Bytes(bytes->begin(), bytes->end());
}

std::unexpected<KeyDigestError> fail(std::string text) {
  return std::unexpected(KeyDigestError(std::move(text)));
}

}  // namespace

iq::InfoQuery build_key_fetch_iq(std::span<const binary::Jid> devices,
                                 const std::optional<PreKeyFetchReason>& reason) {
  std::optional<std::string_view> text;
  if (reason) text = reason->text();
  return build_prekey_fetch_iq(devices, text);
}

std::string KeyDigestError::debug_string() const {
  return support::debug_tuple("KeyDigestError", support::debug_quoted(text_));
}

std::uint32_t digest_number(const NodeRef& node) noexcept {
  const auto* bytes = node.bytes();
  if (bytes == nullptr) return 0;
  const auto count = std::min<std::size_t>(bytes->size(), 4);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | (*bytes)[i];
  return value;
}

std::expected<KeyDigest, KeyDigestError> parse_key_digest(const NodeRef& response) {
  const auto* digest = response.child_by_tag("digest");
  if (digest == nullptr) return fail("missing <digest> child in response");
  KeyDigest out;

  const auto* registration = digest->child_by_tag("registration");
  if (registration == nullptr) return fail("<registration> child not found");
  out.registration_id = digest_number(*registration);

  const auto* identity = digest->child_by_tag("identity");
  if (identity == nullptr) return fail("<identity> child not found");
  out.identity = bytes_of(identity);
  if (out.identity.empty()) return fail("missing or empty bytes in <identity>");

  if (const auto* skey = digest->child_by_tag("skey"); skey != nullptr && skey->children() != nullptr) {
    if (const auto* id = skey->child_by_tag("id")) out.signed_prekey_id = digest_number(*id);
    out.signed_prekey = bytes_of(skey->child_by_tag("value"));
    out.signed_prekey_signature = bytes_of(skey->child_by_tag("signature"));
  }

  if (const auto* list = digest->child_by_tag("list")) {
    if (const auto* ids = list->children()) {
      if (ids->size() > kMaxDigestPrekeyIds) {
        return fail("more than " + std::to_string(kMaxDigestPrekeyIds) + " pre-key ids in <list>");
      }
      out.prekey_ids.reserve(ids->size());
      for (const auto& id : *ids) out.prekey_ids.push_back(digest_number(id));
    }
  }

  const auto* hash = digest->child_by_tag("hash");
  if (hash == nullptr) return fail("<hash> child not found");
  out.hash = bytes_of(hash);
  if (out.hash.empty()) return fail("missing or empty bytes in <hash>");
  return out;
}

std::expected<KeyDigest, KeyDigestError> parse_key_digest(const binary::Node& response) {
  return parse_key_digest(response.as_ref());
}

}  // namespace ferrule::ferrobase::prekeys
