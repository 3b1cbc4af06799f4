// chatstate_node.cpp - the outgoing <chatstate> stanza.
#include "ferrule/src/client/accessors/chatstate_node.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::client::accessors::chatstate {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::stanza::ChatStateKind;

ferrule::ferrobase::binary::Node build_node(const ferrule::ferrobase::binary::Jid& to, ChatStateKind state) {
  ferrule::ferrobase::binary::Node child;
  switch (state) {
    case ChatStateKind::Typing:
      child = NodeBuilder("composing").build();
      break;
    case ChatStateKind::RecordingAudio:
      child = NodeBuilder("composing").attr("media", "audio").build();
      break;
    case ChatStateKind::Idle:
      child = NodeBuilder("paused").build();
      break;
  }
  return NodeBuilder("chatstate").attr_jid("to", to).children({std::move(child)}).build();
}

}  // namespace ferrule::client::accessors::chatstate
