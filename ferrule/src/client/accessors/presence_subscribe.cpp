// presence_subscribe.cpp - the presence subscription stanza.
#include "ferrule/src/client/accessors/presence_subscribe.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/stanza/tctoken.h"

namespace ferrule::client::accessors::presence {

ferrule::ferrobase::binary::Node subscribe_node(const ferrule::ferrobase::binary::Jid& jid,
                                                std::optional<std::vector<std::uint8_t>> token) {
  auto builder = ferrule::ferrobase::binary::NodeBuilder("presence").attr("type", "subscribe").attr_jid("to", jid);
  if (token) {
    const ferrule::ferrobase::binary::ByteView bytes(token->data(), token->size());
    builder = std::move(builder).children({ferrule::ferrobase::stanza::tctoken::build_node(bytes)});
  }
  return std::move(builder).build();
}

}  // namespace ferrule::client::accessors::presence
