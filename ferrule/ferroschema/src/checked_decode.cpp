#include "ferrule/ferroschema/src/checked_decode.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <climits>

#include "ferrule/ferroschema/src/schema_rules.h"
#include "ferrule/ferrobase/support/utf8.h"

namespace ferroschema {
namespace {

using detail::FieldKind;
using detail::FieldRule;
using detail::MessageRules;
using Result = std::expected<void, DecodeError>;

constexpr std::uint64_t kMaxMessageLength = 2'147'483'647;

std::unexpected<DecodeError> fail(DecodeErrorKind kind, std::uint32_t field = 0, std::uint32_t expected = 0,
                                  std::uint32_t found = 0) {
  return std::unexpected(DecodeError{kind, field, expected, found});
}

// One pass over the bytes that finds the first error the protocol's decoder
// would raise, and notes whether the parsed value will hold anything the
// protocol drops (unknown fields, unknown enum numbers).
class WireChecker {
 public:
  WireChecker(const std::uint8_t* end, std::uint64_t budget) : end_(end), budget_(budget) {}

  [[nodiscard]] bool drop_needed() const { return drop_needed_; }

  Result fields(const MessageRules& rules, const std::uint8_t*& p, const std::uint8_t* message_end,
                std::uint32_t depth) {
    while (p < message_end) {
      std::uint32_t number = 0;
      std::uint32_t wire = 0;
      if (auto key = read_key(p, number, wire); !key) return key;
      const FieldRule* field = rules.find(number);
      if (field == nullptr) {
        drop_needed_ = true;
        if (auto skipped = skip(number, wire, p, depth); !skipped) return skipped;
        continue;
      }
      if (auto merged = value(*field, wire, p, depth); !merged) return merged;
    }
    if (p > message_end) return fail(DecodeErrorKind::unexpected_end);
    return {};
  }

 private:
  Result read_varint(const std::uint8_t*& p, const std::uint8_t* limit, std::uint64_t& out) const {
    if (p < limit && *p < 0x80) {
      out = *p++;
      return {};
    }
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      if (p >= limit) return fail(DecodeErrorKind::unexpected_end);
      const std::uint8_t byte = *p++;
      if (i == 9 && byte > 1) return fail(DecodeErrorKind::varint_too_long);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        out = value;
        return {};
      }
    }
    return fail(DecodeErrorKind::varint_too_long);
  }

  Result read_key(const std::uint8_t*& p, std::uint32_t& number, std::uint32_t& wire) const {
    std::uint64_t key = 0;
    if (auto r = read_varint(p, end_, key); !r) return r;
    if (key > 0xFFFF'FFFFULL) return fail(DecodeErrorKind::invalid_field_number);
    wire = static_cast<std::uint32_t>(key & 7U);
    if (wire == 6 || wire == 7) return fail(DecodeErrorKind::invalid_wire_type, 0, 0, wire);
    number = static_cast<std::uint32_t>(key >> 3U);
    if (number == 0) return fail(DecodeErrorKind::invalid_field_number);
    return {};
  }

  Result read_length(const std::uint8_t*& p, std::uint64_t& length) const {
    if (auto r = read_varint(p, end_, length); !r) return r;
    if (length > static_cast<std::uint64_t>(end_ - p)) return fail(DecodeErrorKind::unexpected_end);
    return {};
  }

  Result charge(std::uint32_t amount) {
    if (budget_ < amount) return fail(DecodeErrorKind::element_budget_exceeded);
    budget_ -= amount;
    return {};
  }

  void note_enum(const FieldRule& field, std::uint64_t raw) {
    if (!field.is_known_enum(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)))) drop_needed_ = true;
  }

  Result value(const FieldRule& field, std::uint32_t wire, const std::uint8_t*& p, std::uint32_t depth) {
    switch (field.kind) {
      case FieldKind::varint:
      case FieldKind::closed_enum: {
        const bool is_enum = field.kind == FieldKind::closed_enum;
        if (wire == 0) {
          std::uint64_t v = 0;
          if (auto r = read_varint(p, end_, v); !r) return r;
          if (is_enum) note_enum(field, v);
          return {};
        }
        if (wire == 2 && field.repeated) {
          std::uint64_t length = 0;
          if (auto r = read_length(p, length); !r) return r;
          const std::uint8_t* run_end = p + length;
          while (p < run_end) {
            std::uint64_t v = 0;
            if (auto r = read_varint(p, run_end, v); !r) return r;
            if (is_enum) note_enum(field, v);
          }
          return {};
        }
        return fail(DecodeErrorKind::wire_type_mismatch, field.number, field.repeated ? 2U : 0U, wire);
      }
      case FieldKind::fixed64:
      case FieldKind::fixed32: {
        const std::size_t width = field.kind == FieldKind::fixed64 ? 8 : 4;
        if (wire == field.wire_type) {
          if (static_cast<std::size_t>(end_ - p) < width) return fail(DecodeErrorKind::unexpected_end);
          p += width;
          return {};
        }
        if (wire == 2 && field.repeated) {
          std::uint64_t length = 0;
          if (auto r = read_length(p, length); !r) return r;
          if (length % width != 0) return fail(DecodeErrorKind::unexpected_end);
          p += length;
          return {};
        }
        return fail(DecodeErrorKind::wire_type_mismatch, field.number, field.repeated ? 2U : field.wire_type, wire);
      }
      case FieldKind::string:
      case FieldKind::bytes: {
        if (wire != 2) return fail(DecodeErrorKind::wire_type_mismatch, field.number, 2, wire);
        std::uint64_t length = 0;
        if (auto r = read_length(p, length); !r) return r;
        if (field.kind == FieldKind::string && !ferrule_support::is_valid_utf8(std::span<const std::uint8_t>(p, static_cast<std::size_t>(length)))) {
          return fail(DecodeErrorKind::invalid_utf8);
        }
        p += length;
        if (field.repeated) return charge(field.element_charge);
        return {};
      }
      case FieldKind::message: {
        if (wire != 2) return fail(DecodeErrorKind::wire_type_mismatch, field.number, 2, wire);
        if (field.repeated) {
          if (auto r = charge(field.element_charge); !r) return r;
        }
        if (depth == 0) return fail(DecodeErrorKind::depth_exceeded);
        std::uint64_t length = 0;
        if (auto r = read_varint(p, end_, length); !r) return r;
        if (length > kMaxMessageLength) return fail(DecodeErrorKind::length_too_large);
        if (length > static_cast<std::uint64_t>(end_ - p)) return fail(DecodeErrorKind::unexpected_end);
        return fields(*field.child, p, p + length, depth - 1);
      }
      case FieldKind::map: {
        if (wire != 2) return fail(DecodeErrorKind::wire_type_mismatch, field.number, 2, wire);
        std::uint64_t length = 0;
        if (auto r = read_length(p, length); !r) return r;
        if (auto r = charge(field.element_charge); !r) return r;
        // A map entry is not a nesting level of its own.
        return fields(*field.child, p, p + length, depth);
      }
    }
    return {};
  }

  Result skip(std::uint32_t number, std::uint32_t wire, const std::uint8_t*& p, std::uint32_t depth) {
    switch (wire) {
      case 0: {
        std::uint64_t v = 0;
        return read_varint(p, end_, v);
      }
      case 1:
      case 5: {
        const std::size_t width = wire == 1 ? 8 : 4;
        if (static_cast<std::size_t>(end_ - p) < width) return fail(DecodeErrorKind::unexpected_end);
        p += width;
        return {};
      }
      case 2: {
        std::uint64_t length = 0;
        if (auto r = read_length(p, length); !r) return r;
        p += length;
        return {};
      }
      case 3: {
        if (depth == 0) return fail(DecodeErrorKind::depth_exceeded);
        for (;;) {
          if (p >= end_) return fail(DecodeErrorKind::unexpected_end);
          std::uint32_t inner = 0;
          std::uint32_t inner_wire = 0;
          if (auto r = read_key(p, inner, inner_wire); !r) return r;
          if (inner_wire == 4) {
            if (inner == number) return {};
            return fail(DecodeErrorKind::invalid_end_group, inner);
          }
          if (auto r = skip(inner, inner_wire, p, depth - 1); !r) return r;
        }
      }
      default:
        return fail(DecodeErrorKind::invalid_wire_type, 0, 0, 4);
    }
  }

  const std::uint8_t* end_;
  std::uint64_t budget_;
  bool drop_needed_ = false;
};

std::expected<bool, DecodeError> run_checker(std::span<const std::uint8_t> bytes,
                                             const google::protobuf::Message& out, DecodeLimits limits) {
  const auto& rules = detail::rules_for(out.GetDescriptor());
  const std::uint8_t* p = bytes.data();
  WireChecker checker(bytes.data() + bytes.size(), limits.element_budget);
  if (auto r = checker.fields(rules, p, bytes.data() + bytes.size(), limits.depth); !r) {
    return std::unexpected(r.error());
  }
  return checker.drop_needed();
}

// The bytes passed the check; let the generated parser fill the value. A fresh
// value takes the parser's flat-array path; its own nesting limit may stop short
// of ours, so a refusal is retried with the limit raised (the check above
// already bounds the nesting).
Result parse_checked_bytes(std::span<const std::uint8_t> bytes, google::protobuf::Message& out,
                           DecodeLimits limits, bool drop_needed, bool fresh) {
  bool ok = fresh && out.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()));
  if (!ok) {
    if (fresh) out.Clear();
    google::protobuf::io::CodedInputStream input(bytes.data(), static_cast<int>(bytes.size()));
    input.SetRecursionLimit(static_cast<int>(std::min<std::uint64_t>(limits.depth, INT_MAX / 2)) + 8);
    ok = out.MergePartialFromCodedStream(&input) && input.ConsumedEntireMessage();
  }
  if (!ok) return fail(DecodeErrorKind::unexpected_end);
  if (drop_needed) out.DiscardUnknownFields();
  return {};
}

}  // namespace

Result check_wire(std::span<const std::uint8_t> bytes, const google::protobuf::Message& out, DecodeLimits limits) {
  if (auto r = run_checker(bytes, out, limits); !r) return std::unexpected(r.error());
  return {};
}

Result decode_checked(std::span<const std::uint8_t> bytes, google::protobuf::Message& out, DecodeLimits limits) {
  out.Clear();
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail(DecodeErrorKind::length_too_large);
  auto checked = run_checker(bytes, out, limits);
  if (!checked) return std::unexpected(checked.error());
  if (auto r = parse_checked_bytes(bytes, out, limits, *checked, /*fresh=*/true); !r) {
    out.Clear();
    return r;
  }
  return {};
}

Result merge_checked(std::span<const std::uint8_t> bytes, google::protobuf::Message& out, DecodeLimits limits) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return fail(DecodeErrorKind::length_too_large);
  auto checked = run_checker(bytes, out, limits);
  if (!checked) return std::unexpected(checked.error());
  return parse_checked_bytes(bytes, out, limits, *checked, /*fresh=*/false);
}

Result decode_checked(std::string_view bytes, google::protobuf::Message& out, DecodeLimits limits) {
  return decode_checked(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out, limits);
}

}  // namespace ferroschema
