// attr_parser.h - typed attribute reads with collected errors.
//
// A stanza parser reads the attributes it needs one after the other; a read
// that fails records the problem and returns none, and finish() hands all
// recorded problems back at once as one AttrList error:
//
//   AttrParser attrs(node);
//   const auto id = attrs.optional_string("id");
//   const auto t = attrs.optional_u64("t");
//   ORVO_TRY_VOID(attrs.finish());
#ifndef FERRULE_FERROBASE_BINARY_SRC_ATTR_PARSER_H
#define FERRULE_FERROBASE_BINARY_SRC_ATTR_PARSER_H

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::binary {

/// `text` as an unsigned 64-bit decimal: an optional "+", then digits only.
/// Empty text is Empty; a lone sign, "-" or any other character is
/// InvalidDigit; a value beyond 64 bits is PosOverflow.
[[nodiscard]] std::expected<std::uint64_t, IntErrorKind> parse_decimal_u64(std::string_view text) noexcept;
/// Signed decimal text: an optional leading "+" or "-", then one or more
/// digits; a lone sign is an invalid digit.
[[nodiscard]] std::expected<std::int64_t, IntErrorKind> parse_decimal_i64(std::string_view text) noexcept;

/// "true", "True", "TRUE", "1", "t", "T" and their false twins; none otherwise.
[[nodiscard]] std::optional<bool> parse_bool_text(std::string_view text) noexcept;

/// Reads the attributes of a decoded node (borrowed: lives no longer than it).
class AttrParser {
 public:
  explicit AttrParser(const NodeRef& node) noexcept : attrs_(node.attrs) {}
  explicit AttrParser(std::span<const AttrRef> attrs) noexcept : attrs_(attrs) {}

  /// The first attribute with `key`; records a missing required one.
  [[nodiscard]] const AttrValueRef* get(std::string_view key, bool required);
  [[nodiscard]] std::optional<TextRef> optional_string(std::string_view key) const;
  /// The value as text, or MissingAttr returned at once (nothing recorded).
  [[nodiscard]] BinaryResult<TextRef> required_string(std::string_view key) const;
  [[nodiscard]] std::optional<std::uint64_t> optional_u64(std::string_view key);
  [[nodiscard]] std::optional<std::int64_t> optional_i64(std::string_view key);
  [[nodiscard]] std::optional<bool> optional_bool(std::string_view key);
  [[nodiscard]] std::optional<Jid> optional_jid(std::string_view key) { return read_jid(key, false); }
  /// A required JID.
  [[nodiscard]] std::optional<Jid> jid(std::string_view key) { return read_jid(key, true); }
  /// A text that is no JID is returned at once as a Jid error.
  [[nodiscard]] BinaryResult<std::optional<Jid>> try_optional_jid(std::string_view key) const;

  /// Success, or AttrList with every recorded error in order.
  [[nodiscard]] BinaryResult<void> finish() const;
  [[nodiscard]] const std::vector<BinaryError>& errors() const noexcept { return errors_; }

 private:
  const AttrValueRef* find(std::string_view key) const noexcept;
  [[nodiscard]] std::optional<Jid> read_jid(std::string_view key, bool required);

  std::span<const AttrRef> attrs_;
  std::vector<BinaryError> errors_;
};

/// Reads the attributes of an owned node (borrowed: lives no longer than it).
class NodeAttrParser {
 public:
  explicit NodeAttrParser(const Node& node) noexcept : node_(node) {}

  [[nodiscard]] const AttrValue* get(std::string_view key, bool required);
  [[nodiscard]] std::optional<bool> optional_bool(std::string_view key);
  /// A text that is no JID records a Jid error.
  [[nodiscard]] std::optional<Jid> jid(std::string_view key, bool required);

  [[nodiscard]] BinaryResult<void> finish() const;
  [[nodiscard]] const std::vector<BinaryError>& errors() const noexcept { return errors_; }

 private:
  const Node& node_;
  std::vector<BinaryError> errors_;
};

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_ATTR_PARSER_H
