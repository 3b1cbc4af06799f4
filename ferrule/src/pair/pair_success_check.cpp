#include "ferrule/src/pair/pair_success_check.h"

#include <string>
#include <utility>
#include <variant>

#include "ferrule/src/pair/pair_stanzas.h"

namespace ferrule::pair {

namespace {

const Node* first_child(const Node& node, std::string_view tag) {
  const auto* children = node.children();
  if (children == nullptr) return nullptr;
  for (const auto& child : *children) {
    if (child.tag.view() == tag) return &child;
  }
  return nullptr;
}

const ferrule::ferrobase::binary::Bytes* device_identity_bytes(const Node& request) {
  const auto* success = first_child(request, "pair-success");
  if (success == nullptr) return nullptr;
  const auto* identity = first_child(*success, "device-identity");
  if (identity == nullptr || !identity->content) return nullptr;
  return std::get_if<ferrule::ferrobase::binary::Bytes>(&*identity->content);
}

PairSuccessCheck refused(std::string_view id, PairCryptoError error) {
  auto reply = error_response_node(id, error.status(), error.code());
  return PairSuccessCheck{.reply = std::move(reply), .verified = std::nullopt, .error = std::move(error)};
}

}  // namespace

std::optional<PairSuccessCheck> check_pair_success(const Node& request, const std::array<std::uint8_t, 32>& adv_secret,
                                                   const ferrule::ferrobase::libsignal::store::KeyPair& identity) {
  const auto* id_value = request.attrs.find("id");
  if (id_value == nullptr) return std::nullopt;
  const auto id = id_value->to_string();
  const auto* container = device_identity_bytes(request);
  if (container == nullptr) {
    return refused(id, PairCryptoError(PairCryptoError::Kind::InternalError,
                                       std::string("pair-success is missing device-identity")));
  }
  auto verified = ferrule::ferrobase::pair_code::verify_device_identity(*container, adv_secret, identity);
  if (!verified) return refused(id, std::move(verified.error()));
  auto reply = device_sign_node(id, verified->signed_identity, verified->key_index);
  return PairSuccessCheck{.reply = std::move(reply), .verified = std::move(*verified), .error = std::nullopt};
}

}  // namespace ferrule::pair
