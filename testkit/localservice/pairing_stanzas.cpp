#include "testkit/localservice/pairing_stanzas.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/try.h"

namespace testkit::localservice::pairing_stanzas {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;

std::unexpected<std::string> fault(std::string text) {
  return std::unexpected(std::move(text));
}

Jid user_server() {
  return Jid::parse(ferrule::ferrobase::binary::jid::kUserServer).value();
}

Bytes bytes_of_text(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Node bytes_node(std::string_view tag, Bytes content) {
  return NodeBuilder(tag).bytes(std::move(content)).build();
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// The phone number of a "jid" attribute "<digits>@<user server>".
std::expected<std::uint64_t, std::string> read_account(const Node& reg) {
  const auto jid = attr_of(reg, "jid");
  if (!jid) return fault("<link_code_companion_reg> has no jid");
  const auto suffix = "@" + std::string(ferrule::ferrobase::binary::jid::kUserServer);
  if (!jid->ends_with(suffix)) return fault("the jid \"" + *jid + "\" is not on the user server");
  const auto user = std::string_view(*jid).substr(0, jid->size() - suffix.size());
  const auto number = parse_decimal(user);
  if (!number || user.find_first_not_of("0123456789") != std::string_view::npos) {
    return fault("the jid \"" + *jid + "\" does not name a phone number");
  }
  return *number;
}

/// The first <link_code_companion_reg> of an md set request at `stage`.
std::expected<const Node*, std::string> read_reg_request(const Node& request, std::string_view stage) {
  if (attr_of(request, "type") != "set") return fault("the request is not of type set");
  if (attr_of(request, "xmlns") != "md") return fault("the request's xmlns is not md");
  if (attr_of(request, "to") != ferrule::ferrobase::binary::jid::kUserServer) {
    return fault("the request is not addressed to the user server");
  }
  const auto* reg = child_of(request, "link_code_companion_reg");
  if (reg == nullptr) return fault("no <link_code_companion_reg>");
  if (attr_of(*reg, "stage") != stage) return fault("the stage is not " + std::string(stage));
  return reg;
}

std::expected<Bytes, std::string> required_bytes(const Node& node, std::string_view tag,
                                                 std::optional<std::size_t> length = std::nullopt) {
  const auto* content = child_bytes(node, tag);
  if (content == nullptr) return fault("<" + std::string(tag) + "> is missing or holds no bytes");
  if (length && content->size() != *length) {
    return fault("<" + std::string(tag) + "> holds " + std::to_string(content->size()) + " bytes, expected " +
                 std::to_string(*length));
  }
  return *content;
}

Key32 key_of(const Bytes& bytes) {
  Key32 key{};
  std::copy_n(bytes.begin(), key.size(), key.begin());
  return key;
}

}  // namespace

const Node* child_of(const Node& node, std::string_view tag) {
  const auto* children = node.children();
  if (children == nullptr) return nullptr;
  const auto found = std::ranges::find_if(*children, [tag](const Node& child) { return child.tag.view() == tag; });
  return found == children->end() ? nullptr : &*found;
}

const Bytes* child_bytes(const Node& node, std::string_view tag) {
  const auto* child = child_of(node, tag);
  if (child == nullptr || !child->content) return nullptr;
  return std::get_if<Bytes>(&*child->content);
}

Node pair_device(std::string id, const std::vector<std::string>& refs) {
  std::vector<Node> ref_nodes;
  ref_nodes.reserve(refs.size());
  for (const auto& ref : refs) ref_nodes.push_back(bytes_node("ref", bytes_of_text(ref)));
  return NodeBuilder("iq")
      .attr_jid("from", user_server())
      .attr("type", "set")
      .attr("id", id)
      .attr("xmlns", "md")
      .children({NodeBuilder("pair-device").children(std::move(ref_nodes)).build()})
      .build();
}

Node pair_success(const PairSuccess& fields) {
  std::vector<Node> children;
  children.push_back(bytes_node("device-identity", fields.device_identity));
  children.push_back(NodeBuilder("platform").attr("name", fields.platform).build());
  children.push_back(NodeBuilder("device")
                         .attr_jid("jid", Jid::parse(fields.device_jid).value_or(Jid{}))
                         .attr_jid("lid", Jid::parse(fields.lid_jid).value_or(Jid{}))
                         .build());
  if (!fields.business_name.empty()) {
    children.push_back(NodeBuilder("biz").attr("name", fields.business_name).build());
  }
  return NodeBuilder("iq")
      .attr_jid("from", user_server())
      .attr("type", "set")
      .attr("id", fields.id)
      .attr("xmlns", "md")
      .attr("t", std::to_string(fields.unix_time))
      .children({NodeBuilder("pair-success").children(std::move(children)).build()})
      .build();
}

std::expected<DeviceSign, std::string> read_device_sign(const Node& answer) {
  if (answer.tag.view() != "iq") return fault("not an <iq>");
  if (attr_of(answer, "type") != "result") return fault("the answer is not of type result");
  const auto id = attr_of(answer, "id");
  if (!id || id->empty()) return fault("the answer has no id");
  const auto* sign = child_of(answer, "pair-device-sign");
  if (sign == nullptr) return fault("no <pair-device-sign>");
  const auto* identity = child_of(*sign, "device-identity");
  if (identity == nullptr) return fault("<pair-device-sign> holds no <device-identity>");
  const auto key_index_text = attr_of(*identity, "key-index");
  if (!key_index_text) return fault("<device-identity> has no key-index");
  const auto key_index = parse_decimal(*key_index_text);
  if (!key_index || *key_index > UINT32_MAX) return fault("the key-index \"" + *key_index_text + "\" is no number");
  const auto* content = identity->content ? std::get_if<Bytes>(&*identity->content) : nullptr;
  if (content == nullptr || content->empty()) return fault("<device-identity> holds no bytes");
  return DeviceSign{*id, static_cast<std::uint32_t>(*key_index), *content};
}

std::expected<CompanionHello, std::string> read_companion_hello(const Node& request) {
  ORVO_TRY(reg, read_reg_request(request, "companion_hello"));
  ORVO_TRY(phone, read_account(*reg));
  CompanionHello hello;
  hello.phone_number = phone;
  ORVO_TRY(wrapped, required_bytes(*reg, "link_code_pairing_wrapped_companion_ephemeral_pub", 80));
  ORVO_TRY(auth_key, required_bytes(*reg, "companion_server_auth_key_pub", 32));
  ORVO_TRY(platform_id, required_bytes(*reg, "companion_platform_id"));
  ORVO_TRY(platform_display, required_bytes(*reg, "companion_platform_display"));
  ORVO_TRY(nonce, required_bytes(*reg, "link_code_pairing_nonce", 1));
  (void)nonce;
  hello.wrapped_companion_ephemeral = std::move(wrapped);
  hello.server_auth_key = key_of(auth_key);
  hello.platform_id.assign(platform_id.begin(), platform_id.end());
  hello.platform_display.assign(platform_display.begin(), platform_display.end());
  return hello;
}

std::expected<CompanionFinish, std::string> read_companion_finish(const Node& request) {
  ORVO_TRY(reg, read_reg_request(request, "companion_finish"));
  ORVO_TRY(phone, read_account(*reg));
  ORVO_TRY(bundle, required_bytes(*reg, "link_code_pairing_wrapped_key_bundle", 156));
  ORVO_TRY(identity, required_bytes(*reg, "companion_identity_public", 32));
  ORVO_TRY(ref, required_bytes(*reg, "link_code_pairing_ref"));
  return CompanionFinish{phone, std::move(bundle), key_of(identity), std::move(ref)};
}

Node companion_hello_result(const Node& request, const Bytes& pairing_ref) {
  auto reg = NodeBuilder("link_code_companion_reg").children({bytes_node("link_code_pairing_ref", pairing_ref)}).build();
  auto builder = NodeBuilder("iq").attr("id", attr_of(request, "id").value_or("")).attr("type", "result");
  return std::move(builder).attr_jid("from", user_server()).children({std::move(reg)}).build();
}

Node primary_hello(std::string id, const Bytes& pairing_ref, const Bytes& wrapped_primary_ephemeral,
                   const Key32& primary_identity_key, std::uint64_t unix_time) {
  auto reg = NodeBuilder("link_code_companion_reg")
                 .attr("stage", "primary_hello")
                 .children({bytes_node("link_code_pairing_wrapped_primary_ephemeral_pub", wrapped_primary_ephemeral),
                            bytes_node("primary_identity_pub", Bytes(primary_identity_key.begin(),
                                                                     primary_identity_key.end())),
                            bytes_node("link_code_pairing_ref", pairing_ref)})
                 .build();
  return NodeBuilder("notification")
      .attr_jid("from", user_server())
      .attr("type", "link_code_companion_reg")
      .attr("id", id)
      .attr("t", std::to_string(unix_time))
      .children({std::move(reg)})
      .build();
}

}  // namespace testkit::localservice::pairing_stanzas
