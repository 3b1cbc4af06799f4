#include "ferrule/ferrobase/src/pair_code/companion_stanzas.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_lookup.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::pair_code {

namespace {

using binary::Node;
using binary::NodeBuilder;

Node bytes_node(std::string_view tag, std::span<const std::uint8_t> content) {
  return NodeBuilder(tag).bytes(binary::Bytes(content.begin(), content.end())).build();
}

Node bytes_node(std::string_view tag, std::string_view text) {
  return NodeBuilder(tag).bytes(binary::Bytes(text.begin(), text.end())).build();
}

Node md_set(std::string_view id, Node registration) {
  return NodeBuilder("iq")
      .attr("xmlns", "md")
      .attr("type", "set")
      .attr_jid("to", iq::server_jid())
      .id(id)
      .children({std::move(registration)})
      .build();
}

}  // namespace

Node companion_hello_node(const CompanionHelloFields& fields, std::string_view id) {
  constexpr std::array<std::uint8_t, 1> kNonce = {0x00};
  auto registration =
      NodeBuilder("link_code_companion_reg")
          .attr_jid("jid", binary::Jid::with_user(fields.phone))
          .attr("stage", "companion_hello")
          .attr("should_show_push_notification", fields.show_push_notification ? "true" : "false")
          .children({bytes_node("link_code_pairing_wrapped_companion_ephemeral_pub", fields.wrapped_ephemeral_pub),
                     bytes_node("companion_server_auth_key_pub", fields.server_auth_key_pub),
                     bytes_node("companion_platform_id", std::string_view(fields.platform_id)),
                     bytes_node("companion_platform_display", std::string_view(fields.platform_display)),
                     bytes_node("link_code_pairing_nonce", kNonce)})
          .build();
  return md_set(id, std::move(registration));
}

Node companion_finish_node(std::string_view phone, std::span<const std::uint8_t> wrapped_bundle,
                           const std::array<std::uint8_t, 32>& identity_pub,
                           std::span<const std::uint8_t> pairing_ref, std::string_view id) {
  auto registration = NodeBuilder("link_code_companion_reg")
                          .attr_jid("jid", binary::Jid::with_user(phone))
                          .attr("stage", "companion_finish")
                          .children({bytes_node("link_code_pairing_wrapped_key_bundle", wrapped_bundle),
                                     bytes_node("companion_identity_public", identity_pub),
                                     bytes_node("link_code_pairing_ref", pairing_ref)})
                          .build();
  return md_set(id, std::move(registration));
}

std::optional<std::vector<std::uint8_t>> parse_pairing_ref(const Node& response) {
  const auto* registration = child_by_tag(response, "link_code_companion_reg");
  if (registration == nullptr) return std::nullopt;
  const auto* ref = child_by_tag(*registration, "link_code_pairing_ref");
  if (ref == nullptr || !ref->content) return std::nullopt;
  const auto* bytes = std::get_if<binary::Bytes>(&*ref->content);
  if (bytes == nullptr) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace ferrule::ferrobase::pair_code
