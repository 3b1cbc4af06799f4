#include "ferrule/src/pair/pair_success_check.h"

#include <string>
#include <utility>
#include <variant>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/src/pair/pair_stanzas.h"

namespace ferrule::pair {

namespace {

const ferrule::ferrobase::binary::Bytes* device_identity_bytes(const Node& request) {
  const auto* success = child_by_tag(request, "pair-success");
  if (success == nullptr) return nullptr;
  const auto* identity = child_by_tag(*success, "device-identity");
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
