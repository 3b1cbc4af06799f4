// channel_stanza.cpp - the plaintext stanza of a channel message.
#include "ferrule/src/send/stanza/channel_stanza.h"

#include <string>
#include <utility>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/messages/outgoing_classification.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/send/stanza/message_meta.h"

namespace ferrule::send::stanza {

Node build_channel_stanza(const Jid& channel, const ferrule::ferroschema::Message& message, std::string_view id,
                          std::optional<MessageStanzaType> stanza_type, std::vector<Node> extra) {
  using ferrule::ferrobase::binary::NodeBuilder;
  const std::string_view type =
      stanza_type ? stanza_type_text(*stanza_type) : ferrule::ferrobase::messages::type_attr(message);

  NodeBuilder plaintext("plaintext");
  if (const auto media = ferrule::ferrobase::messages::media_type_attr(message)) {
    plaintext = std::move(plaintext).attr("mediatype", *media);
  }
  const std::string encoded = message.SerializeAsString();
  plaintext = std::move(plaintext).bytes(ferrule::ferrobase::binary::Bytes(encoded.begin(), encoded.end()));

  std::vector<Node> children;
  children.reserve(extra.size() + 2);
  children.push_back(std::move(plaintext).build());
  if (auto meta = meta_node(message)) children.push_back(std::move(*meta));
  for (auto& child : extra) children.push_back(std::move(child));

  return NodeBuilder("message")
      .attr_jid("to", channel)
      .attr("type", type)
      .attr("id", id)
      .children(std::move(children))
      .build();
}

}  // namespace ferrule::send::stanza
