// node.h - the owned (Node) and borrowed (NodeRef) forms of a stanza.
//
// A node is a tag, an ordered attribute list and optional content: bytes,
// text or child nodes. Request builders assemble owned Nodes; the decoder
// produces NodeRefs whose texts and bytes point into the payload buffer or
// into the static token dictionaries, so a NodeRef must not outlive the
// buffer it was decoded from. Keep a received stanza with NodeRef::to_owned.
#ifndef FERRULE_FERROBASE_BINARY_SRC_NODE_H
#define FERRULE_FERROBASE_BINARY_SRC_NODE_H

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/compact_text.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/binary/src/text_ref.h"

namespace ferrule::ferrobase::binary {

// [SECTION] attribute values

/// An owned attribute value: a text or a structured JID.
class AttrValue {
 public:
  AttrValue() = default;
  AttrValue(CompactText text) : value_(std::move(text)) {}  // NOLINT: a value is a text
  AttrValue(Jid jid) : value_(std::move(jid)) {}             // NOLINT: or a JID

  [[nodiscard]] bool is_string() const noexcept { return value_.index() == 0; }
  [[nodiscard]] bool is_jid() const noexcept { return value_.index() == 1; }
  [[nodiscard]] const CompactText* string() const noexcept { return std::get_if<CompactText>(&value_); }
  [[nodiscard]] const Jid* jid() const noexcept { return std::get_if<Jid>(&value_); }
  /// The text, or the JID's text form.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const AttrValue&, const AttrValue&) = default;

 private:
  std::variant<CompactText, Jid> value_;
};

/// A borrowed attribute value of a decoded node.
class AttrValueRef {
 public:
  AttrValueRef() = default;
  AttrValueRef(TextRef text) : value_(std::move(text)) {}  // NOLINT: a value is a text
  AttrValueRef(JidRef jid) : value_(std::move(jid)) {}     // NOLINT: or a JID

  [[nodiscard]] bool is_string() const noexcept { return value_.index() == 0; }
  [[nodiscard]] bool is_jid() const noexcept { return value_.index() == 1; }
  [[nodiscard]] const TextRef* string() const noexcept { return std::get_if<TextRef>(&value_); }
  [[nodiscard]] const JidRef* jid() const noexcept { return std::get_if<JidRef>(&value_); }

  /// A String as borrowed text (valid while this value lives); a Jid as a new
  /// owned text in its text form.
  [[nodiscard]] TextRef to_cow_str() const;
  /// A String parsed as a JID (none when it does not parse); a Jid copied.
  [[nodiscard]] std::optional<Jid> to_jid() const;
  /// An owned copy.
  [[nodiscard]] AttrValue to_owned() const;

  friend bool operator==(const AttrValueRef& a, const AttrValueRef& b) noexcept { return a.value_ == b.value_; }

 private:
  std::variant<TextRef, JidRef> value_;
};

// [SECTION] owned node

struct Attr {
  CompactText key;
  AttrValue value;
  friend bool operator==(const Attr&, const Attr&) = default;
};

/// The ordered attributes of an owned node. Up to three pairs live inside the
/// value; a fourth moves the whole list to the heap.
class Attrs {
 public:
  static constexpr std::size_t kInlineCapacity = 3;

  Attrs() = default;

  [[nodiscard]] std::size_t size() const noexcept { return on_heap_ ? heap_.size() : inline_size_; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  [[nodiscard]] bool is_inline() const noexcept { return !on_heap_; }
  [[nodiscard]] std::span<const Attr> items() const noexcept {
    return on_heap_ ? std::span<const Attr>(heap_) : std::span<const Attr>(inline_.data(), inline_size_);
  }
  [[nodiscard]] const Attr* begin() const noexcept { return items().data(); }
  [[nodiscard]] const Attr* end() const noexcept { return items().data() + size(); }
  [[nodiscard]] const Attr& operator[](std::size_t i) const noexcept { return items()[i]; }

  /// Replaces the value of an existing key in place, or appends the pair.
  void insert(CompactText key, AttrValue value);
  /// insert("type", text).
  void set_type(std::string_view text);
  /// insert("to", jid).
  void set_to(const Jid& jid);
  /// Appends without looking for the key (decoded lists keep duplicates).
  void push_back(CompactText key, AttrValue value);
  /// Reserves room for `count` pairs (moving to the heap above three, at the
  /// next power of two not below `count`).
  void reserve(std::size_t count);
  /// The value of the first pair with `key`.
  [[nodiscard]] const AttrValue* find(std::string_view key) const noexcept;

  friend bool operator==(const Attrs& a, const Attrs& b) noexcept;

 private:
  std::span<Attr> mutable_items() noexcept {
    return on_heap_ ? std::span<Attr>(heap_) : std::span<Attr>(inline_.data(), inline_size_);
  }
  void move_to_heap(std::size_t capacity);

  std::array<Attr, kInlineCapacity> inline_{};
  std::vector<Attr> heap_;
  std::uint8_t inline_size_ = 0;
  bool on_heap_ = false;
};

struct Node;
struct NodeRef;

/// Owned content: bytes, text or children.
using NodeContent = std::variant<Bytes, CompactText, std::vector<Node>>;

struct Node {
  CompactText tag;
  Attrs attrs;
  std::optional<NodeContent> content;

  Node() = default;
  explicit Node(CompactText tag_text) : tag(std::move(tag_text)) {}

  /// A borrowed view; copies no text and no bytes, lives no longer than this.
  [[nodiscard]] NodeRef as_ref() const;
  /// The first attribute with `key` as text: a String borrowed from this node,
  /// a Jid formatted into a new text.
  [[nodiscard]] std::optional<TextRef> attr_str(std::string_view key) const;
  /// Children when the content is a child list, otherwise null.
  [[nodiscard]] const std::vector<Node>* children() const noexcept;

  friend bool operator==(const Node&, const Node&) = default;
};

// [SECTION] borrowed node

struct AttrRef {
  TextRef key;
  AttrValueRef value;
  friend bool operator==(const AttrRef&, const AttrRef&) = default;
};

/// Borrowed content: bytes of the payload, text, or children.
using NodeContentRef = std::variant<ByteView, TextRef, std::vector<NodeRef>>;

struct NodeRef {
  TextRef tag;
  std::vector<AttrRef> attrs;
  std::optional<NodeContentRef> content;

  /// The first attribute with `key`.
  [[nodiscard]] const AttrValueRef* attr(std::string_view key) const noexcept;
  /// The first attribute with `key` as text.
  [[nodiscard]] std::optional<TextRef> attr_text(std::string_view key) const;
  /// The first child with `tag`; null unless the content is a child list.
  [[nodiscard]] const NodeRef* child_by_tag(std::string_view child_tag) const noexcept;
  /// Follows `tags` from this node, one first-matching child per step.
  [[nodiscard]] const NodeRef* child_at_path(std::span<const std::string_view> tags) const noexcept;
  [[nodiscard]] const NodeRef* child_at_path(std::initializer_list<std::string_view> tags) const noexcept {
    return child_at_path(std::span<const std::string_view>(tags.begin(), tags.size()));
  }
  /// Bytes content as UTF-8 (invalid sequences as U+FFFD) or text content,
  /// copied; none for children or no content.
  [[nodiscard]] std::optional<CompactText> content_string() const;
  /// Children when the content is a child list, otherwise null.
  [[nodiscard]] const std::vector<NodeRef>* children() const noexcept;
  /// Bytes content, otherwise null.
  [[nodiscard]] const ByteView* bytes() const noexcept;

  /// A deep, independent copy; token texts stay static references.
  [[nodiscard]] Node to_owned() const;
  /// One attribute as an owned pair.
  [[nodiscard]] static Attr attr_to_owned(const AttrRef& attr);

  friend bool operator==(const NodeRef& a, const NodeRef& b) noexcept;
};

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_NODE_H
