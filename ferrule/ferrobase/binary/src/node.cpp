#include "ferrule/ferrobase/binary/src/node.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ferrule/ferrobase/binary/src/token.h"
#include "ferrule/ferrobase/binary/src/utf8.h"

namespace ferrule::ferrobase::binary {
namespace {

// A borrowed text of owned text: static text stays static, anything else is
// a slice of the owner.
TextRef borrow(const CompactText& text) noexcept {
  return text.is_static() ? TextRef::from_static(text.view()) : TextRef::slice(text.view());
}

CompactText owned_name(const TextRef& text) {
  if (text.kind() == TextRef::Kind::Static) return CompactText::from_static(text.view());
  return token::lookup_token(text.view());
}

bool bytes_equal(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

// [SECTION] attribute values

std::string AttrValue::to_string() const {
  if (const auto* text = string()) return text->str();
  return jid()->to_string();
}

TextRef AttrValueRef::to_cow_str() const {
  if (const auto* text = string()) {
    return text->kind() == TextRef::Kind::Static ? *text : TextRef::slice(text->view());
  }
  return TextRef::owned(jid()->to_compact_string());
}

std::optional<Jid> AttrValueRef::to_jid() const {
  if (const auto* value = jid()) return value->to_jid();
  auto parsed = Jid::parse(string()->view());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

AttrValue AttrValueRef::to_owned() const {
  if (const auto* text = string()) return AttrValue(CompactText(text->view()));
  return AttrValue(jid()->to_jid());
}

// [SECTION] Attrs

void Attrs::move_to_heap(std::size_t capacity) {
  std::vector<Attr> heap;
  heap.reserve(std::max(capacity, std::size_t{inline_size_}));
  for (std::size_t i = 0; i < inline_size_; ++i) {
    heap.push_back(std::move(inline_[i]));
    inline_[i] = Attr{};
  }
  inline_size_ = 0;
  heap_ = std::move(heap);
  on_heap_ = true;
}

void Attrs::push_back(CompactText key, AttrValue value) {
  if (!on_heap_ && inline_size_ < kInlineCapacity) {
    inline_[inline_size_++] = Attr{std::move(key), std::move(value)};
    return;
  }
  if (!on_heap_) move_to_heap(std::bit_ceil(std::size_t{kInlineCapacity + 1}));
  heap_.push_back(Attr{std::move(key), std::move(value)});
}

void Attrs::insert(CompactText key, AttrValue value) {
  for (auto& attr : mutable_items()) {
    if (attr.key.view() == key.view()) {
      attr.value = std::move(value);
      return;
    }
  }
  push_back(std::move(key), std::move(value));
}

void Attrs::set_type(std::string_view text) { insert(CompactText::from_static("type"), AttrValue(CompactText(text))); }

void Attrs::set_to(const Jid& jid) { insert(CompactText::from_static("to"), AttrValue(jid)); }

void Attrs::reserve(std::size_t count) {
  if (count <= kInlineCapacity) return;
  const auto capacity = std::bit_ceil(count);
  if (!on_heap_) {
    move_to_heap(capacity);
    return;
  }
  heap_.reserve(capacity);
}

const AttrValue* Attrs::find(std::string_view key) const noexcept {
  for (const auto& attr : items()) {
    if (attr.key.view() == key) return &attr.value;
  }
  return nullptr;
}

bool operator==(const Attrs& a, const Attrs& b) noexcept { return std::ranges::equal(a.items(), b.items()); }

// [SECTION] Node

NodeRef Node::as_ref() const {
  NodeRef out;
  out.tag = borrow(tag);
  out.attrs.reserve(attrs.size());
  for (const auto& attr : attrs) {
    AttrValueRef value;
    if (const auto* text = attr.value.string()) {
      value = AttrValueRef(borrow(*text));
    } else {
      value = AttrValueRef(JidRef::of(*attr.value.jid()));
    }
    out.attrs.push_back(AttrRef{borrow(attr.key), std::move(value)});
  }
  if (content) {
    if (const auto* bytes = std::get_if<Bytes>(&*content)) {
      out.content = ByteView(*bytes);
    } else if (const auto* text = std::get_if<CompactText>(&*content)) {
      out.content = borrow(*text);
    } else {
      const auto& children = std::get<std::vector<Node>>(*content);
      std::vector<NodeRef> refs;
      refs.reserve(children.size());
      for (const auto& child : children) refs.push_back(child.as_ref());
      out.content = std::move(refs);
    }
  }
  return out;
}

std::optional<TextRef> Node::attr_str(std::string_view key) const {
  const auto* value = attrs.find(key);
  if (value == nullptr) return std::nullopt;
  if (const auto* text = value->string()) return borrow(*text);
  return TextRef::owned(value->jid()->to_compact_string());
}

const std::vector<Node>* Node::children() const noexcept {
  return content ? std::get_if<std::vector<Node>>(&*content) : nullptr;
}

// [SECTION] NodeRef

const AttrValueRef* NodeRef::attr(std::string_view key) const noexcept {
  for (const auto& pair : attrs) {
    if (pair.key.view() == key) return &pair.value;
  }
  return nullptr;
}

std::optional<TextRef> NodeRef::attr_text(std::string_view key) const {
  const auto* value = attr(key);
  if (value == nullptr) return std::nullopt;
  return value->to_cow_str();
}

const std::vector<NodeRef>* NodeRef::children() const noexcept {
  return content ? std::get_if<std::vector<NodeRef>>(&*content) : nullptr;
}

const ByteView* NodeRef::bytes() const noexcept { return content ? std::get_if<ByteView>(&*content) : nullptr; }

const NodeRef* NodeRef::child_by_tag(std::string_view child_tag) const noexcept {
  const auto* list = children();
  if (list == nullptr) return nullptr;
  for (const auto& child : *list) {
    if (child.tag.view() == child_tag) return &child;
  }
  return nullptr;
}

const NodeRef* NodeRef::child_at_path(std::span<const std::string_view> tags) const noexcept {
  const NodeRef* at = this;
  for (const auto tag_name : tags) {
    at = at->child_by_tag(tag_name);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<CompactText> NodeRef::content_string() const {
  if (!content) return std::nullopt;
  if (const auto* raw = std::get_if<ByteView>(&*content)) return CompactText(utf8_lossy(*raw));
  if (const auto* text = std::get_if<TextRef>(&*content)) return CompactText(text->view());
  return std::nullopt;
}

Attr NodeRef::attr_to_owned(const AttrRef& attr) { return Attr{owned_name(attr.key), attr.value.to_owned()}; }

Node NodeRef::to_owned() const {
  Node out(owned_name(tag));
  out.attrs.reserve(attrs.size());
  for (const auto& pair : attrs) {
    auto owned = attr_to_owned(pair);
    out.attrs.push_back(std::move(owned.key), std::move(owned.value));
  }
  if (content) {
    if (const auto* raw = std::get_if<ByteView>(&*content)) {
      out.content = Bytes(raw->begin(), raw->end());
    } else if (const auto* text = std::get_if<TextRef>(&*content)) {
      out.content = CompactText(text->view());
    } else {
      const auto& children_ref = std::get<std::vector<NodeRef>>(*content);
      std::vector<Node> owned_children;
      owned_children.reserve(children_ref.size());
      for (const auto& child : children_ref) owned_children.push_back(child.to_owned());
      out.content = std::move(owned_children);
    }
  }
  return out;
}

bool operator==(const NodeRef& a, const NodeRef& b) noexcept {
  if (a.tag != b.tag || a.attrs != b.attrs || a.content.has_value() != b.content.has_value()) return false;
  if (!a.content) return true;
  if (a.content->index() != b.content->index()) return false;
  if (const auto* raw = std::get_if<ByteView>(&*a.content)) return bytes_equal(*raw, std::get<ByteView>(*b.content));
  if (const auto* text = std::get_if<TextRef>(&*a.content)) return *text == std::get<TextRef>(*b.content);
  return std::get<std::vector<NodeRef>>(*a.content) == std::get<std::vector<NodeRef>>(*b.content);
}

}  // namespace ferrule::ferrobase::binary
