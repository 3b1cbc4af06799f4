#include "ferrule/ferrobase/binary/src/node_builder.h"

#include <charconv>
#include <iterator>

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

NodeBuilder NodeBuilder::attr_value(StaticKey key, AttrValue value) && {
  node_.attrs.insert(CompactText::from_static(key.view()), std::move(value));
  return std::move(*this);
}

namespace {

/// The decimal text of `n`, formatted on the stack (always inline: at most
/// 20 digits and a sign).
template <class Integer>
CompactText decimal(Integer n) {
  char digits[24];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), n);
  (void)error;  // 24 characters hold every 64-bit value
  return CompactText(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace

NodeBuilder NodeBuilder::attr_u8(StaticKey key, std::uint8_t n) && {
  node_.attrs.insert(CompactText::from_static(key.view()), AttrValue(decimal(static_cast<unsigned>(n))));
  return std::move(*this);
}

NodeBuilder NodeBuilder::attr_i32(StaticKey key, std::int32_t n) && {
  node_.attrs.insert(CompactText::from_static(key.view()), AttrValue(decimal(n)));
  return std::move(*this);
}

NodeBuilder NodeBuilder::attr_u64(StaticKey key, std::uint64_t n) && {
  node_.attrs.insert(CompactText::from_static(key.view()), AttrValue(decimal(n)));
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
