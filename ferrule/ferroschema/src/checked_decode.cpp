#include "ferrule/ferroschema/src/checked_decode.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "ferrule/ferrobase/support/alloc_guard.h"
#include "ferrule/ferroschema/src/schema_fatal.h"
#include "ferrule/ferroschema/src/schema_rules.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/ferrobase/support/utf8.h"

namespace ferrule::ferroschema {
namespace {

// [SECTION] shared helpers

using detail::FieldKind;
using detail::FieldRule;
using detail::MessageRules;
using Result = std::expected<void, DecodeError>;

constexpr std::uint64_t kMaxMessageLength = 2'147'483'647;
// The longest key and length prefix the generated parser reads: five bytes
// hold every key below 2^32 and every length below 2^31 in their shortest
// form. Longer (zero-padded) forms are valid protobuf and are rewritten to
// their shortest form before the generated parser sees them.
constexpr std::size_t kParserVarintBytes = 5;

[[nodiscard]] std::unexpected<DecodeError> fail(DecodeErrorKind kind, std::uint32_t field = 0, std::uint32_t expected = 0,
                                  std::uint32_t found = 0) {
  return std::unexpected(DecodeError{kind, field, expected, found});
}

// UTF-8 check with a fast path over ASCII runs, eight bytes at a time; the
// first byte with its high bit set starts a character, so the rest is
// validated from there.
[[nodiscard]] bool is_utf8(const std::uint8_t* p, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + i, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return ferrule::ferrobase::support::is_valid_utf8(std::span<const std::uint8_t>(p + i, n - i));
  }
  return true;
}

// [SECTION] wire check

// One pass over the bytes that finds the first error the protocol's decoder
// would raise, and notes whether the parsed value will hold anything the
// protocol drops (unknown fields, unknown enum numbers) and whether keys or
// lengths come in forms longer than the generated parser reads.
//
// Reads return false on an error, which is kept in error(): the first error
// ends the check.
class WireChecker {
 public:
  WireChecker(const std::uint8_t* end, std::uint64_t budget) noexcept : end_(end), budget_(budget) {}

  [[nodiscard]] bool drop_needed() const noexcept { return drop_needed_; }
  [[nodiscard]] bool needs_rewrite() const noexcept { return needs_rewrite_; }
  [[nodiscard]] const DecodeError& error() const noexcept { return error_; }

  [[nodiscard]] bool fields(const MessageRules& rules, const std::uint8_t*& p, const std::uint8_t* message_end,
              std::uint32_t depth) {
    while (p < message_end) {
      std::uint32_t number = 0;
      std::uint32_t wire = 0;
      if (!read_key(p, number, wire)) return false;
      const FieldRule* field = rules.find(number);
      if (field == nullptr) {
        drop_needed_ = true;
        if (!skip(number, wire, p, depth)) return false;
        continue;
      }
      if (!value(*field, wire, p, depth)) return false;
    }
    if (p > message_end) return failed(DecodeErrorKind::unexpected_end);
    return true;
  }

 private:
  [[nodiscard, gnu::cold]] bool failed(DecodeErrorKind kind, std::uint32_t field = 0, std::uint32_t expected = 0,
                            std::uint32_t found = 0) noexcept {
    error_ = DecodeError{kind, field, expected, found};
    return false;
  }

  // At most ten bytes, least significant group first; the tenth byte may
  // only be 0 or 1. `bytes` is how many the varint took.
  [[nodiscard, gnu::always_inline]] bool read_varint(const std::uint8_t*& p, const std::uint8_t* limit, std::uint64_t& out,
                                          std::size_t& bytes) noexcept {
    if (p < limit && *p < 0x80) {
      out = *p++;
      bytes = 1;
      return true;
    }
    return read_varint_slow(p, limit, out, bytes);
  }

  [[nodiscard]] bool read_varint_slow(const std::uint8_t*& p, const std::uint8_t* limit, std::uint64_t& out,
                        std::size_t& bytes) noexcept {
    std::uint64_t value = 0;
    const std::uint8_t* start = p;
    for (int i = 0; i < 10; ++i) {
      if (p >= limit) return failed(DecodeErrorKind::unexpected_end);
      const std::uint8_t byte = *p++;
      if (i == 9 && byte > 1) return failed(DecodeErrorKind::varint_too_long);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        out = value;
        bytes = static_cast<std::size_t>(p - start);
        return true;
      }
    }
    return failed(DecodeErrorKind::varint_too_long);
  }

  [[nodiscard]] bool read_key(const std::uint8_t*& p, std::uint32_t& number, std::uint32_t& wire) noexcept {
    std::uint64_t key = 0;
    std::size_t bytes = 0;
    if (!read_varint(p, end_, key, bytes)) return false;
    if (key > 0xFFFF'FFFFULL) return failed(DecodeErrorKind::invalid_field_number);
    if (bytes > kParserVarintBytes) needs_rewrite_ = true;
    wire = static_cast<std::uint32_t>(key & 7U);
    if (wire == 6 || wire == 7) return failed(DecodeErrorKind::invalid_wire_type, 0, 0, wire);
    number = static_cast<std::uint32_t>(key >> 3U);
    if (number == 0) return failed(DecodeErrorKind::invalid_field_number);
    return true;
  }

  // A length prefix that must fit in the bytes left.
  [[nodiscard]] bool read_length(const std::uint8_t*& p, std::uint64_t& length) noexcept {
    std::size_t bytes = 0;
    if (!read_varint(p, end_, length, bytes)) return false;
    if (bytes > kParserVarintBytes) needs_rewrite_ = true;
    if (length > static_cast<std::uint64_t>(end_ - p)) return failed(DecodeErrorKind::unexpected_end);
    return true;
  }

  [[nodiscard]] bool charge(std::uint32_t amount) noexcept {
    if (budget_ < amount) return failed(DecodeErrorKind::element_budget_exceeded);
    budget_ -= amount;
    return true;
  }

  void note_enum(const FieldRule& field, std::uint64_t raw) noexcept {
    if (!field.is_known_enum(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)))) drop_needed_ = true;
  }

  [[nodiscard]] bool value(const FieldRule& field, std::uint32_t wire, const std::uint8_t*& p, std::uint32_t depth) {
    switch (field.kind) {
      case FieldKind::varint:
      case FieldKind::closed_enum: return scalar_varint(field, wire, p);
      case FieldKind::fixed64:
      case FieldKind::fixed32: return scalar_fixed(field, wire, p);
      case FieldKind::string:
      case FieldKind::bytes: {
        if (wire != 2) return failed(DecodeErrorKind::wire_type_mismatch, field.number, 2, wire);
        std::uint64_t length = 0;
        if (!read_length(p, length)) return false;
        if (field.kind == FieldKind::string && !is_utf8(p, static_cast<std::size_t>(length))) {
          return failed(DecodeErrorKind::invalid_utf8);
        }
        p += length;
        // A list element is charged once its text has been read and checked.
        return !field.repeated || charge(field.element_charge);
      }
      case FieldKind::message: {
        if (wire != 2) return failed(DecodeErrorKind::wire_type_mismatch, field.number, 2, wire);
        // A list element is charged before anything of it is read.
        if (field.repeated && !charge(field.element_charge)) return false;
        if (depth == 0) return failed(DecodeErrorKind::depth_exceeded);
        std::uint64_t length = 0;
        std::size_t bytes = 0;
        if (!read_varint(p, end_, length, bytes)) return false;
        if (bytes > kParserVarintBytes) needs_rewrite_ = true;
        if (length > kMaxMessageLength) return failed(DecodeErrorKind::length_too_large);
        if (length > static_cast<std::uint64_t>(end_ - p)) return failed(DecodeErrorKind::unexpected_end);
        return fields(*field.child, p, p + length, depth - 1);
      }
      case FieldKind::map: {
        if (wire != 2) return failed(DecodeErrorKind::wire_type_mismatch, field.number, 2, wire);
        std::uint64_t length = 0;
        if (!read_length(p, length)) return false;
        // An entry is charged once its length is known; it is not a nesting
        // level of its own.
        if (!charge(field.element_charge)) return false;
        return fields(*field.child, p, p + length, depth);
      }
    }
    return true;
  }

  [[nodiscard]] bool scalar_varint(const FieldRule& field, std::uint32_t wire, const std::uint8_t*& p) noexcept {
    const bool is_enum = field.kind == FieldKind::closed_enum;
    std::uint64_t v = 0;
    std::size_t bytes = 0;
    if (wire == 0) {
      if (!read_varint(p, end_, v, bytes)) return false;
      if (is_enum) note_enum(field, v);
      return true;
    }
    if (wire == 2 && field.repeated) {
      std::uint64_t length = 0;
      if (!read_length(p, length)) return false;
      const std::uint8_t* run_end = p + length;
      while (p < run_end) {
        if (!read_varint(p, run_end, v, bytes)) return false;
        if (is_enum) note_enum(field, v);
      }
      return true;
    }
    return failed(DecodeErrorKind::wire_type_mismatch, field.number, field.repeated ? 2U : 0U, wire);
  }

  [[nodiscard]] bool scalar_fixed(const FieldRule& field, std::uint32_t wire, const std::uint8_t*& p) noexcept {
    const std::size_t width = field.kind == FieldKind::fixed64 ? 8 : 4;
    if (wire == field.wire_type) {
      if (static_cast<std::size_t>(end_ - p) < width) return failed(DecodeErrorKind::unexpected_end);
      p += width;
      return true;
    }
    if (wire == 2 && field.repeated) {
      std::uint64_t length = 0;
      if (!read_length(p, length)) return false;
      if (length % width != 0) return failed(DecodeErrorKind::unexpected_end);
      p += length;
      return true;
    }
    return failed(DecodeErrorKind::wire_type_mismatch, field.number, field.repeated ? 2U : field.wire_type, wire);
  }

  [[nodiscard]] bool skip(std::uint32_t number, std::uint32_t wire, const std::uint8_t*& p, std::uint32_t depth) noexcept {
    switch (wire) {
      case 0: {
        std::uint64_t v = 0;
        std::size_t bytes = 0;
        return read_varint(p, end_, v, bytes);
      }
      case 1:
      case 5: {
        const std::size_t width = wire == 1 ? 8 : 4;
        if (static_cast<std::size_t>(end_ - p) < width) return failed(DecodeErrorKind::unexpected_end);
        p += width;
        return true;
      }
      case 2: {
        std::uint64_t length = 0;
        if (!read_length(p, length)) return false;
        p += length;
        return true;
      }
      case 3: {
        if (depth == 0) return failed(DecodeErrorKind::depth_exceeded);
        for (;;) {
          if (p >= end_) return failed(DecodeErrorKind::unexpected_end);
          std::uint32_t inner = 0;
          std::uint32_t inner_wire = 0;
          if (!read_key(p, inner, inner_wire)) return false;
          if (inner_wire == 4) {
            if (inner == number) return true;
            return failed(DecodeErrorKind::invalid_end_group, inner);
          }
          if (!skip(inner, inner_wire, p, depth - 1)) return false;
        }
      }
      default: return failed(DecodeErrorKind::invalid_wire_type, 0, 0, 4);
    }
  }

  const std::uint8_t* end_;
  std::uint64_t budget_;
  DecodeError error_{};
  bool drop_needed_ = false;
  bool needs_rewrite_ = false;
};

struct CheckSummary {
  bool drop_needed = false;
  bool needs_rewrite = false;
};

[[nodiscard]] std::expected<CheckSummary, DecodeError> run_checker(std::span<const std::uint8_t> bytes,
                                                     const MessageRules& rules, DecodeLimits limits) {
  const std::uint8_t* p = bytes.data();
  WireChecker checker(bytes.data() + bytes.size(), limits.element_budget);
  if (!checker.fields(rules, p, bytes.data() + bytes.size(), limits.depth)) return std::unexpected(checker.error());
  return CheckSummary{checker.drop_needed(), checker.needs_rewrite()};
}

// [SECTION] shortest forms

// Copies checked bytes with every key and length prefix in its shortest
// form, for input whose padded forms the generated parser does not read.
// Nested messages are rewritten too (their lengths shrink with them); the
// contents of unknown length-delimited fields are copied as they are, as
// they are dropped anyway. The bytes passed the check, so every read holds.
class ShortestForms {
 public:
  explicit ShortestForms(const std::uint8_t* end) noexcept : end_(end) {}

  void fields(const MessageRules* rules, const std::uint8_t*& p, const std::uint8_t* message_end,
              std::string& out) {
    while (p < message_end) {
      const std::uint64_t key = varint(p);
      const auto number = static_cast<std::uint32_t>(key >> 3U);
      const auto wire = static_cast<std::uint32_t>(key & 7U);
      put_varint(key, out);
      const FieldRule* field = rules != nullptr ? rules->find(number) : nullptr;
      value(field, number, wire, p, out);
    }
  }

 private:
  void value(const FieldRule* field, std::uint32_t number, std::uint32_t wire, const std::uint8_t*& p,
             std::string& out) {
    switch (wire) {
      case 0: put_varint(varint(p), out); return;
      case 1:
      case 5: {
        const std::size_t width = wire == 1 ? 8 : 4;
        out.append(reinterpret_cast<const char*>(p), width);
        p += width;
        return;
      }
      case 2: {
        const std::uint64_t length = varint(p);
        const bool nested = field != nullptr && (field->kind == FieldKind::message || field->kind == FieldKind::map);
        if (!nested) {
          put_varint(length, out);
          out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
          p += length;
          return;
        }
        std::string inner;
        fields(field->child, p, p + length, inner);
        put_varint(inner.size(), out);
        out += inner;
        return;
      }
      case 3: {
        // An unknown group: its fields up to the end-group key of `number`.
        for (;;) {
          const std::uint64_t key = varint(p);
          put_varint(key, out);
          const auto inner_number = static_cast<std::uint32_t>(key >> 3U);
          const auto inner_wire = static_cast<std::uint32_t>(key & 7U);
          if (inner_wire == 4 && inner_number == number) return;
          value(nullptr, inner_number, inner_wire, p, out);
        }
      }
      default: return;
    }
  }

  std::uint64_t varint(const std::uint8_t*& p) const noexcept {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 70 && p < end_; shift += 7) {
      const std::uint8_t byte = *p++;
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (byte < 0x80) break;
    }
    return value;
  }

  static void put_varint(std::uint64_t value, std::string& out) {
    while (value >= 0x80) {
      out.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    out.push_back(static_cast<char>(value));
  }

  const std::uint8_t* end_;
};

std::string shortest_forms(std::span<const std::uint8_t> bytes, const MessageRules& rules) {
  std::string out;
  out.reserve(bytes.size());
  const std::uint8_t* p = bytes.data();
  ShortestForms(bytes.data() + bytes.size()).fields(&rules, p, bytes.data() + bytes.size(), out);
  return out;
}

// [SECTION] parse

// The bytes passed the check; let the generated parser fill the value. A fresh
// value takes the parser's flat-array path (which clears the value first); its
// own nesting limit may stop short of ours, so a refusal is retried with the
// limit raised (the check above already bounds the nesting).
[[nodiscard]] bool parse_checked_bytes(std::span<const std::uint8_t> bytes, google::protobuf::Message& out, DecodeLimits limits,
                         bool fresh) {
  if (fresh && out.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) return true;
  if (fresh) out.Clear();
  google::protobuf::io::CodedInputStream input(bytes.data(), static_cast<int>(bytes.size()));
  input.SetRecursionLimit(static_cast<int>(std::min<std::uint64_t>(limits.depth, INT_MAX / 2)) + 8);
  return out.MergePartialFromCodedStream(&input) && input.ConsumedEntireMessage();
}

[[nodiscard]] Result decode_into(std::span<const std::uint8_t> bytes, google::protobuf::Message& out, DecodeLimits limits,
                   bool fresh) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail(DecodeErrorKind::length_too_large);
  const auto& rules = detail::rules_for(out.GetDescriptor());
  ORVO_TRY(checked, run_checker(bytes, rules, limits));
  std::string rewritten;
  if (checked.needs_rewrite) rewritten = shortest_forms(bytes, rules);
  const auto parse_input = checked.needs_rewrite
                               ? std::span(reinterpret_cast<const std::uint8_t*>(rewritten.data()), rewritten.size())
                               : bytes;
  bool parsed = false;
  try {
    parsed = parse_checked_bytes(parse_input, out, limits, fresh);
  } catch (const std::bad_alloc&) {
    // The generated parser is not safe against a failed allocation: it may
    // leave a field marked present without its record, which its own Clear()
    // and accessors then follow. No error value can be handed out with such a
    // value, so the process ends here (the element budget keeps a decode's
    // allocations bounded, so only an exhausted process gets this far).
    detail::schema_fatal("out of memory while parsing a checked message");
  }
  // The generated parser takes everything the check accepts; a refusal here
  // would be a rule the check does not know, reported as the generic end of
  // input rather than handing out a half-filled value.
  if (!parsed) return fail(DecodeErrorKind::unexpected_end);
  if (checked.drop_needed) out.DiscardUnknownFields();
  return {};
}

DecodeError out_of_memory() noexcept { return DecodeError{DecodeErrorKind::out_of_memory}; }

// Clears the value a failed decode may have half filled. Clearing a value can
// itself allocate (the reflection-based Clear() lists the fields it sets);
// when that fails too, the value keeps what the failed decode wrote, which a
// caller never reads after an error.
void clear_after_failure(google::protobuf::Message& out) noexcept {
  try {
    out.Clear();
  } catch (const std::bad_alloc&) {  // NOLINT: nothing more can be done without memory
  } catch (const std::length_error&) {  // NOLINT: likewise
  }
}

}  // namespace

Result check_wire(std::span<const std::uint8_t> bytes, const google::protobuf::Message& out,
                  DecodeLimits limits) noexcept {
  return ferrule::ferrobase::support::guard_allocation(
      [&]() -> Result {
        ORVO_TRY(summary, run_checker(bytes, detail::rules_for(out.GetDescriptor()), limits));
        static_cast<void>(summary);  // checking is all that is asked
        return {};
      },
      out_of_memory);
}

Result decode_checked(std::span<const std::uint8_t> bytes, google::protobuf::Message& out,
                      DecodeLimits limits) noexcept {
  const auto result =
      ferrule::ferrobase::support::guard_allocation([&] { return decode_into(bytes, out, limits, /*fresh=*/true); }, out_of_memory);
  if (!result) clear_after_failure(out);
  return result;
}

Result merge_checked(std::span<const std::uint8_t> bytes, google::protobuf::Message& out,
                     DecodeLimits limits) noexcept {
  // The check runs before anything is merged, so a refused input leaves `out`
  // as it was; only a parser refusal or a failed allocation can stop halfway.
  return ferrule::ferrobase::support::guard_allocation([&] { return decode_into(bytes, out, limits, /*fresh=*/false); }, out_of_memory);
}

Result decode_checked(std::string_view bytes, google::protobuf::Message& out, DecodeLimits limits) noexcept {
  return decode_checked(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out, limits);
}

}  // namespace ferrule::ferroschema
