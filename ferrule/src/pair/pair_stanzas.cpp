#include "ferrule/src/pair/pair_stanzas.h"

#include <string>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::pair {

namespace {

using ferrule::ferrobase::binary::NodeBuilder;

}  // namespace

std::optional<Node> iq_result_node(const Node& request) {
  const auto* from = request.attrs.find("from");
  const auto* id = request.attrs.find("id");
  if (from == nullptr || id == nullptr) return std::nullopt;
  return NodeBuilder("iq").attr_value("to", *from).attr_value("id", *id).attr("type", "result").build();
}

Node error_response_node(std::string_view id, std::uint16_t status, std::string_view text) {
  return NodeBuilder("iq")
      .attr_jid("to", ferrule::ferrobase::iq::server_jid())
      .attr("type", "error")
      .id(id)
      .children({NodeBuilder("error").attr_string("code", std::to_string(status)).attr("text", text).build()})
      .build();
}

Node device_sign_node(std::string_view id, std::span<const std::uint8_t> signed_identity, std::uint32_t key_index) {
  auto identity = NodeBuilder("device-identity")
                      .attr_u64("key-index", key_index)
                      .bytes(ferrule::ferrobase::binary::Bytes(signed_identity.begin(), signed_identity.end()))
                      .build();
  return NodeBuilder("iq")
      .attr_jid("to", ferrule::ferrobase::iq::server_jid())
      .id(id)
      .attr("type", "result")
      .children({NodeBuilder("pair-device-sign").children({std::move(identity)}).build()})
      .build();
}

}  // namespace ferrule::pair
