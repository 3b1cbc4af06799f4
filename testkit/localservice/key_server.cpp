// key_server.cpp - the service's copy of the client device's keys.
#include "testkit/localservice/key_server.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <openssl/evp.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/local_service.h"
#include "testkit/localservice/stanza_match.h"
#include "testkit/localservice/stanza_script.h"
#include "testkit/localservice/stanzas.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::NodeBuilder;

const Node* key_child(const Node* node, std::string_view tag) {
  if (node == nullptr || node->children() == nullptr) return nullptr;
  for (const auto& child : *node->children()) {
    if (child.tag.view() == tag) return &child;
  }
  return nullptr;
}

const Bytes* key_bytes(const Node* node) {
  if (node == nullptr || !node->content) return nullptr;
  return std::get_if<Bytes>(&*node->content);
}

std::uint32_t key_number(const Node* node) {
  const auto* bytes = key_bytes(node);
  if (bytes == nullptr) return 0;
  std::uint32_t value = 0;
  for (const auto byte : *bytes) value = (value << 8) | byte;
  return value;
}

template <std::size_t N>
bool key_copy(const Node* node, std::array<std::uint8_t, N>& out) {
  const auto* bytes = key_bytes(node);
  if (bytes == nullptr || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

Node key_bytes_node(std::string_view tag, Bytes bytes) { return NodeBuilder(tag).bytes(std::move(bytes)).build(); }

Bytes key_id3(std::uint32_t id) {
  return {static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

bool is_encrypt(const Node& iq, std::string_view type) {
  const auto xmlns = iq.attr_str("xmlns");
  const auto kind = iq.attr_str("type");
  return iq.tag.view() == "iq" && xmlns && xmlns->str() == "encrypt" && kind && kind->str() == type;
}

}  // namespace

std::optional<Node> KeyServer::answer(const Node& iq) {
  if (is_encrypt(iq, "set") && key_child(&iq, "list") != nullptr) return on_upload(iq);
  if (is_encrypt(iq, "set") && key_child(&iq, "rotate") != nullptr) return on_rotate(iq);
  if (is_encrypt(iq, "get") && key_child(&iq, "digest") != nullptr) return on_digest(iq);
  return std::nullopt;
}

Node KeyServer::on_upload(const Node& iq) {
  ++uploads_;
  if (!upload_refusals_.empty()) {
    const int code = upload_refusals_.front();
    upload_refusals_.pop_front();
    return stanzas::error_for(iq, code, "refused");
  }
  Record record = record_.value_or(Record{});
  record.registration_id = key_number(key_child(&iq, "registration"));
  const auto* type = key_bytes(key_child(&iq, "type"));
  if (type == nullptr || type->size() != 1 || (*type)[0] != 5 || !key_copy(key_child(&iq, "identity"), record.identity)) {
    return stanzas::error_for(iq, 400, "bad-request");
  }
  const auto* skey = key_child(&iq, "skey");
  record.signed_id = key_number(key_child(skey, "id"));
  if (!key_copy(key_child(skey, "value"), record.signed_key) ||
      !key_copy(key_child(skey, "signature"), record.signature)) {
    return stanzas::error_for(iq, 400, "bad-request");
  }
  const auto* list = key_child(&iq, "list");
  for (const auto& key : *list->children()) {
    HeldPreKey held{.id = key_number(key_child(&key, "id"))};
    if (key_bytes(key_child(&key, "id")) == nullptr || key_bytes(key_child(&key, "id"))->size() != 3 ||
        !key_copy(key_child(&key, "value"), held.public_key)) {
      return stanzas::error_for(iq, 400, "bad-request");
    }
    record.pre_keys.push_back(held);
  }
  record_ = std::move(record);
  return stanzas::result_for(iq);
}

Node KeyServer::on_digest(const Node& iq) {
  ++digests_;
  if (!record_) return stanzas::error_for(iq, 404, "item-not-found");
  const auto& record = *record_;
  Bytes hashed(record.identity.begin(), record.identity.end());
  hashed.insert(hashed.end(), record.signed_key.begin(), record.signed_key.end());
  hashed.insert(hashed.end(), record.signature.begin(), record.signature.end());
  std::vector<Node> ids;
  for (const auto& key : record.pre_keys) {
    hashed.insert(hashed.end(), key.public_key.begin(), key.public_key.end());
    ids.push_back(key_bytes_node("id", key_id3(key.id)));
  }
  Bytes hash(EVP_MAX_MD_SIZE);
  unsigned int hash_length = 0;
  EVP_Digest(hashed.data(), hashed.size(), hash.data(), &hash_length, EVP_sha1(), nullptr);
  hash.resize(hash_length);
  if (corrupt_digest_) hash[0] ^= 0xFF;
  const std::uint32_t reg = record.registration_id;
  auto digest = NodeBuilder("digest")
                    .children({key_bytes_node("registration", {static_cast<std::uint8_t>(reg >> 24),
                                                              static_cast<std::uint8_t>(reg >> 16),
                                                              static_cast<std::uint8_t>(reg >> 8),
                                                              static_cast<std::uint8_t>(reg)}),
                               key_bytes_node("type", {5}),
                               key_bytes_node("identity", Bytes(record.identity.begin(), record.identity.end())),
                               NodeBuilder("skey")
                                   .children({key_bytes_node("id", key_id3(record.signed_id)),
                                              key_bytes_node("value", Bytes(record.signed_key.begin(), record.signed_key.end())),
                                              key_bytes_node("signature",
                                                             Bytes(record.signature.begin(), record.signature.end()))})
                                   .build(),
                               NodeBuilder("list").children(std::move(ids)).build(),
                               key_bytes_node("hash", std::move(hash))})
                    .build();
  return stanzas::result_for(iq, {std::move(digest)});
}

Node KeyServer::on_rotate(const Node& iq) {
  ++rotations_;
  if (!rotate_refusals_.empty()) {
    const int code = rotate_refusals_.front();
    rotate_refusals_.pop_front();
    return stanzas::error_for(iq, code, "refused");
  }
  const auto* skey = key_child(key_child(&iq, "rotate"), "skey");
  Record record = record_.value_or(Record{});
  const auto* id = key_bytes(key_child(skey, "id"));
  if (id == nullptr || id->size() != 3 || !key_copy(key_child(skey, "value"), record.signed_key) ||
      !key_copy(key_child(skey, "signature"), record.signature)) {
    return stanzas::error_for(iq, 400, "bad-request");
  }
  record.signed_id = key_number(key_child(skey, "id"));
  record_ = std::move(record);
  return stanzas::result_for(iq);
}

void install_key_server_rules(LocalService& service, std::shared_ptr<KeyServer> keys) {
  auto answer = [keys](const ReplyContext& context) -> std::vector<Node> {
    if (context.trigger == nullptr) return {};
    auto reply = keys->answer(*context.trigger);
    if (!reply) return {};
    return {std::move(*reply)};
  };
  auto& rules = service.rules();
  rules.when(Match::iq("set").attr("xmlns", "encrypt").child(Match::tag("list")), Script().reply(answer));
  rules.when(Match::iq("set").attr("xmlns", "encrypt").child(Match::tag("rotate")), Script().reply(answer));
  rules.when(Match::iq("get").attr("xmlns", "encrypt").child(Match::tag("digest")), Script().reply(answer));
}

}  // namespace testkit::localservice
