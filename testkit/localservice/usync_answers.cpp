#include "testkit/localservice/usync_answers.h"

#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "testkit/localservice/stanzas.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::NodeBuilder;

const Node* first_child(const Node& node, std::string_view tag) {
  const auto* children = node.children();
  if (children == nullptr) return nullptr;
  for (const auto& child : *children) {
    if (child.tag.view() == tag) return &child;
  }
  return nullptr;
}

std::vector<const Node*> children_tagged(const Node* node, std::string_view tag) {
  std::vector<const Node*> out;
  if (node == nullptr || node->children() == nullptr) return out;
  for (const auto& child : *node->children()) {
    if (child.tag.view() == tag) out.push_back(&child);
  }
  return out;
}

Node error_node(int code, std::string_view text) {
  return NodeBuilder("error").attr("code", std::to_string(code)).attr("text", text).build();
}

/// A number as the last `width` bytes of its big-endian form.
Bytes big_endian(std::uint32_t value, std::size_t width) {
  Bytes out(width);
  for (std::size_t i = 0; i < width; ++i) out[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

Bytes bytes_of_key(const libsignal::core::PublicKey32& key) {
  return Bytes(key.begin(), key.end());
}

Node devices_of(const PeerAccount& account) {
  std::vector<Node> devices;
  for (const auto& device : account.devices()) {
    auto entry = NodeBuilder("device").attr("id", std::to_string(device->jid().device));
    if (device->key_index()) entry = std::move(entry).attr("key-index", std::to_string(*device->key_index()));
    devices.push_back(std::move(entry).build());
  }
  auto list = NodeBuilder("device-list").attr("hash", account.device_hash()).children(std::move(devices)).build();
  auto key_index_list = NodeBuilder("key-index-list")
                            .attr("ts", std::to_string(account.key_index_ts()))
                            .bytes(account.signed_key_index_list())
                            .build();
  return NodeBuilder("devices").children({std::move(list), std::move(key_index_list)}).build();
}

/// One <user> of a pre-key answer.
Node bundle_of(const Jid& jid, PeerDevice& device, bool with_one_time) {
  const auto bundle = device.take_bundle(with_one_time);
  std::vector<Node> children;
  children.push_back(NodeBuilder("registration").bytes(big_endian(bundle.registration_id, 4)).build());
  children.push_back(NodeBuilder("type").bytes(Bytes{5}).build());
  children.push_back(NodeBuilder("identity").bytes(bytes_of_key(bundle.identity_key)).build());
  if (bundle.pre_key_id && bundle.pre_key_public) {
    children.push_back(NodeBuilder("key")
                           .children({NodeBuilder("id").bytes(big_endian(*bundle.pre_key_id, 3)).build(),
                                      NodeBuilder("value").bytes(bytes_of_key(*bundle.pre_key_public)).build()})
                           .build());
  }
  Bytes signature(bundle.signed_pre_key_signature.begin(), bundle.signed_pre_key_signature.end());
  children.push_back(NodeBuilder("skey")
                         .children({NodeBuilder("id").bytes(big_endian(bundle.signed_pre_key_id, 3)).build(),
                                    NodeBuilder("value").bytes(bytes_of_key(bundle.signed_pre_key_public)).build(),
                                    NodeBuilder("signature").bytes(std::move(signature)).build()})
                         .build());
  if (!device.signed_identity().empty()) {
    children.push_back(NodeBuilder("device-identity").bytes(device.signed_identity()).build());
  }
  return NodeBuilder("user").attr_jid("jid", jid).children(std::move(children)).build();
}

}  // namespace

std::optional<Jid> jid_attr(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* jid = value->jid()) return *jid;
  auto parsed = Jid::parse(value->to_string());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Node usync_answer(const Node& query, const PeerDirectory& directory) {
  const auto* usync = first_child(query, "usync");
  std::vector<Node> users;
  bool asks_devices = false;
  if (usync != nullptr) {
    const auto* asked = first_child(*usync, "query");
    asks_devices = asked != nullptr && first_child(*asked, "devices") != nullptr;
    for (const auto* user : children_tagged(first_child(*usync, "list"), "user")) {
      const auto jid = jid_attr(*user, "jid");
      // A user asked by phone number or username only is no one the
      // directory can name: the service leaves such users out.
      if (!jid) continue;
      const auto bare = jid->to_bare();
      std::vector<Node> protocols;
      if (asks_devices) {
        const auto* account = directory.account(bare);
        protocols.push_back(account != nullptr
                                ? devices_of(*account)
                                : NodeBuilder("devices").children({error_node(404, "not-found")}).build());
      }
      users.push_back(NodeBuilder("user").attr_jid("jid", bare).children(std::move(protocols)).build());
    }
  }
  std::vector<Node> result_children;
  if (asks_devices) result_children.push_back(NodeBuilder("devices").build());
  auto answer = NodeBuilder("usync");
  if (usync != nullptr) {
    // The request's own attributes come back (attribute keys are constants).
    if (const auto sid = attr_of(*usync, "sid")) answer = std::move(answer).attr("sid", *sid);
    if (const auto mode = attr_of(*usync, "mode")) answer = std::move(answer).attr("mode", *mode);
    if (const auto context = attr_of(*usync, "context")) answer = std::move(answer).attr("context", *context);
  }
  auto usync_node = std::move(answer)
                        .attr("index", "0")
                        .attr("last", "true")
                        .children({NodeBuilder("result").children(std::move(result_children)).build(),
                                   NodeBuilder("list").children(std::move(users)).build()})
                        .build();
  return stanzas::result_for(query, {std::move(usync_node)});
}

Node pre_key_answer(const Node& query, PeerDirectory& directory) {
  std::vector<Node> users;
  for (const auto* user : children_tagged(first_child(query, "key"), "user")) {
    const auto jid = jid_attr(*user, "jid");
    if (!jid) continue;
    auto* device = directory.device(*jid);
    if (device == nullptr) {
      users.push_back(NodeBuilder("user").attr_jid("jid", *jid).children({error_node(404, "item-not-found")}).build());
      continue;
    }
    users.push_back(bundle_of(*jid, *device, directory.hands_out_one_time_pre_keys()));
  }
  return stanzas::result_for(query, {NodeBuilder("list").children(std::move(users)).build()});
}

Responder usync_responder(std::shared_ptr<PeerDirectory> directory) {
  return [directory = std::move(directory)](const ReplyContext& context) -> std::vector<Node> {
    if (context.trigger == nullptr) return {};
    return {usync_answer(*context.trigger, *directory)};
  };
}

Responder pre_key_responder(std::shared_ptr<PeerDirectory> directory) {
  return [directory = std::move(directory)](const ReplyContext& context) -> std::vector<Node> {
    if (context.trigger == nullptr) return {};
    return {pre_key_answer(*context.trigger, *directory)};
  };
}

}  // namespace testkit::localservice
