#include "ferrule/ferrobase/binary/src/node_builder.h"

#include "ferrule/ferrobase/binary/src/token.h"

namespace ferrule::ferrobase::binary {

NodeBuilder::NodeBuilder(std::string_view tag) : node_(token::lookup_token(tag)) {}

NodeBuilder NodeBuilder::attr(StaticKey key, std::string_view text) && {
  node_.attrs.insert(CompactText::from_static(key.view()), AttrValue(CompactText(text)));
  return std::move(*this);
}

NodeBuilder NodeBuilder::attr_string(StaticKey key, std::string text) && {
  node_.attrs.insert(CompactText::from_static(key.view()), AttrValue(CompactText(std::move(text))));
  return std::move(*this);
}

NodeBuilder NodeBuilder::attr_jid(StaticKey key, const Jid& jid) && {
  node_.attrs.insert(CompactText::from_static(key.view()), AttrValue(jid));
  return std::move(*this);
}

NodeBuilder NodeBuilder::string_content(std::string_view text) && {
  node_.content = CompactText(text);
  return std::move(*this);
}

NodeBuilder NodeBuilder::string_content_owned(std::string text) && {
  node_.content = CompactText(std::move(text));
  return std::move(*this);
}

NodeBuilder NodeBuilder::bytes(Bytes content) && {
  node_.content = std::move(content);
  return std::move(*this);
}

NodeBuilder NodeBuilder::children(std::vector<Node> nodes) && {
  node_.content = std::move(nodes);
  return std::move(*this);
}

}  // namespace ferrule::ferrobase::binary
