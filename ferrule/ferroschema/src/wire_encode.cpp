#include "ferrule/ferroschema/src/wire_encode.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ferrule/ferroschema/src/schema_fatal.h"
#include "ferrule/ferroschema/src/schema_rules.h"
#include "ferrule/ferroschema/src/size_cache.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferroschema {
namespace {

namespace pb = google::protobuf;
using detail::FieldKind;
using detail::FieldRule;
using detail::MessageRules;
using CodedOut = pb::io::CodedOutputStream;
using detail::SizeCache;

// [SECTION] field plan

// The fields the size pass chose for each walked record, in pre-order, so the
// write pass neither lists nor sorts them again.
class FieldPlan {
 public:
  /// Reserves the next record's place (the record itself comes before the
  /// records nested in it, which the size pass meets while sizing it).
  std::size_t reserve() {
    records_.emplace_back();
    return records_.size() - 1;
  }
  void set(std::size_t slot, std::vector<const FieldRule*> fields) { records_[slot] = std::move(fields); }
  const std::vector<const FieldRule*>& next() {
    if (cursor_ >= records_.size()) {
      detail::schema_fatal(fmt::format("field plan: write pass took record {} of {}", cursor_ + 1, records_.size()));
    }
    return records_[cursor_++];
  }

 private:
  std::vector<std::vector<const FieldRule*>> records_;
  std::size_t cursor_ = 0;
};

// [SECTION] field access

std::size_t tag_size(const FieldRule& field) {
  return CodedOut::VarintSize32(field.number << 3U);
}

std::uint8_t* write_tag(const FieldRule& field, std::uint32_t wire, std::uint8_t* out) {
  return CodedOut::WriteVarint32ToArray((field.number << 3U) | wire, out);
}

// The present fields of a walked value, in wire order; required fields always.
std::vector<const FieldRule*> fields_to_write(const pb::Message& message, const MessageRules& rules) {
  std::vector<const pb::FieldDescriptor*> present;
  message.GetReflection()->ListFields(message, &present);
  std::vector<const FieldRule*> out;
  out.reserve(present.size() + (rules.has_required ? rules.fields.size() : 0));
  for (const auto* field : present) out.push_back(rules.find(static_cast<std::uint32_t>(field->number())));
  if (rules.has_required) {
    for (const auto& field : rules.fields) {
      if (field.required && std::find(out.begin(), out.end(), &field) == out.end()) out.push_back(&field);
    }
  }
  std::sort(out.begin(), out.end(), [&rules](const FieldRule* a, const FieldRule* b) {
    return rules.wire_position[static_cast<std::size_t>(a - rules.fields.data())] <
           rules.wire_position[static_cast<std::size_t>(b - rules.fields.data())];
  });
  return out;
}

// Value of one scalar element as the varint the wire carries.
std::uint64_t varint_of(const pb::Message& m, const FieldRule& f, int index) {
  const auto* r = m.GetReflection();
  const auto* d = f.field;
  const bool rep = index >= 0;
  using T = pb::FieldDescriptor;
  switch (d->cpp_type()) {
    case T::CPPTYPE_INT32: {
      const std::int32_t v = rep ? r->GetRepeatedInt32(m, d, index) : r->GetInt32(m, d);
      if (f.is_zigzag) return pb::internal::WireFormatLite::ZigZagEncode32(v);
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));  // sign-extended
    }
    case T::CPPTYPE_INT64: {
      const std::int64_t v = rep ? r->GetRepeatedInt64(m, d, index) : r->GetInt64(m, d);
      if (f.is_zigzag) return pb::internal::WireFormatLite::ZigZagEncode64(v);
      return static_cast<std::uint64_t>(v);
    }
    case T::CPPTYPE_UINT32:
      return rep ? r->GetRepeatedUInt32(m, d, index) : r->GetUInt32(m, d);
    case T::CPPTYPE_UINT64:
      return rep ? r->GetRepeatedUInt64(m, d, index) : r->GetUInt64(m, d);
    case T::CPPTYPE_BOOL:
      return (rep ? r->GetRepeatedBool(m, d, index) : r->GetBool(m, d)) ? 1 : 0;
    case T::CPPTYPE_ENUM: {
      const int v = rep ? r->GetRepeatedEnumValue(m, d, index) : r->GetEnumValue(m, d);
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    }
    default:
      return 0;
  }
}

std::uint64_t fixed_of(const pb::Message& m, const FieldRule& f, int index) {
  const auto* r = m.GetReflection();
  const auto* d = f.field;
  const bool rep = index >= 0;
  using T = pb::FieldDescriptor;
  switch (d->cpp_type()) {
    case T::CPPTYPE_INT32: return static_cast<std::uint32_t>(rep ? r->GetRepeatedInt32(m, d, index) : r->GetInt32(m, d));
    case T::CPPTYPE_UINT32: return rep ? r->GetRepeatedUInt32(m, d, index) : r->GetUInt32(m, d);
    case T::CPPTYPE_INT64: return static_cast<std::uint64_t>(rep ? r->GetRepeatedInt64(m, d, index) : r->GetInt64(m, d));
    case T::CPPTYPE_UINT64: return rep ? r->GetRepeatedUInt64(m, d, index) : r->GetUInt64(m, d);
    case T::CPPTYPE_FLOAT: {
      const float v = rep ? r->GetRepeatedFloat(m, d, index) : r->GetFloat(m, d);
      std::uint32_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      return bits;
    }
    case T::CPPTYPE_DOUBLE: {
      const double v = rep ? r->GetRepeatedDouble(m, d, index) : r->GetDouble(m, d);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      return bits;
    }
    default:
      return 0;
  }
}

int element_count(const pb::Message& m, const FieldRule& f) {
  return f.repeated ? m.GetReflection()->FieldSize(m, f.field) : 1;
}


// [SECTION] the walk

// How the walk learns the size of a sub-tree it hands to the generated code.
enum class LeafSizes {
  measure,  ///< measure it (nothing has measured the value yet)
  cached,   ///< read the size the generated size pass of the whole value cached
};

class OrderedWriter {
 public:
  explicit OrderedWriter(LeafSizes leaf_sizes) noexcept : leaf_sizes_(leaf_sizes) {}

  // Size of the fields of `m` (without its own tag and length).
  std::size_t size(const pb::Message& m, const MessageRules& rules) {
    if (!rules.needs_walk) return m.ByteSizeLong();
    const std::size_t slot = plan_.reserve();
    auto fields = fields_to_write(m, rules);
    std::size_t total = 0;
    for (const FieldRule* f : fields) total += field_size(m, *f);
    plan_.set(slot, std::move(fields));
    return total;
  }

  std::uint8_t* write(const pb::Message& m, const MessageRules& rules, std::uint8_t* out) {
    if (!rules.needs_walk) return m.SerializeWithCachedSizesToArray(out);
    for (const FieldRule* f : plan_.next()) out = write_field(m, *f, out);
    return out;
  }

  void expect_consumed() const { cache_.expect_consumed(); }

 private:
  // A sub-tree the generated code writes: its cached size when the whole
  // value was measured already (map entries are built on access and never
  // were), else a fresh measurement, which caches it for the write pass.
  std::size_t leaf_size(const pb::Message& child, const FieldRule& f) const {
    if (leaf_sizes_ == LeafSizes::cached && f.kind == FieldKind::message) {
      return static_cast<std::size_t>(child.GetCachedSize());
    }
    return child.ByteSizeLong();
  }

  std::size_t nested_size(const pb::Message& child, const FieldRule& f) {
    const std::size_t slot = cache_.reserve();
    const std::size_t inner = f.child->needs_walk ? size(child, *f.child) : leaf_size(child, f);
    cache_.set(slot, inner);
    return CodedOut::VarintSize64(inner) + inner;
  }

  std::size_t field_size(const pb::Message& m, const FieldRule& f) {
    const auto* r = m.GetReflection();
    const int count = element_count(m, f);
    switch (f.kind) {
      case FieldKind::varint:
      case FieldKind::closed_enum: {
        std::size_t payload = 0;
        for (int i = 0; i < count; ++i) payload += CodedOut::VarintSize64(varint_of(m, f, f.repeated ? i : -1));
        if (!f.packed) return static_cast<std::size_t>(count) * tag_size(f) + payload;
        if (count == 0) return 0;
        // The write pass takes the run's length from the cache.
        cache_.set(cache_.reserve(), payload);
        return tag_size(f) + CodedOut::VarintSize64(payload) + payload;
      }
      case FieldKind::fixed64:
      case FieldKind::fixed32: {
        const std::size_t payload = static_cast<std::size_t>(count) * (f.kind == FieldKind::fixed64 ? 8 : 4);
        if (f.packed) return count == 0 ? 0 : tag_size(f) + CodedOut::VarintSize64(payload) + payload;
        return static_cast<std::size_t>(count) * tag_size(f) + payload;
      }
      case FieldKind::string:
      case FieldKind::bytes: {
        std::size_t total = 0;
        std::string scratch;
        for (int i = 0; i < count; ++i) {
          const std::string& s = f.repeated ? r->GetRepeatedStringReference(m, f.field, i, &scratch)
                                            : r->GetStringReference(m, f.field, &scratch);
          total += tag_size(f) + CodedOut::VarintSize64(s.size()) + s.size();
        }
        return total;
      }
      case FieldKind::message:
      case FieldKind::map: {
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) {
          const pb::Message& child = f.repeated ? r->GetRepeatedMessage(m, f.field, i) : r->GetMessage(m, f.field);
          total += tag_size(f) + nested_size(child, f);
        }
        return total;
      }
    }
    return 0;
  }

  std::uint8_t* write_field(const pb::Message& m, const FieldRule& f, std::uint8_t* out) {
    const auto* r = m.GetReflection();
    const int count = element_count(m, f);
    const int first = f.repeated ? 0 : -1;
    switch (f.kind) {
      case FieldKind::varint:
      case FieldKind::closed_enum: {
        if (f.packed) {
          if (count == 0) return out;
          out = write_tag(f, 2, out);
          out = CodedOut::WriteVarint32ToArray(cache_.next(), out);
          for (int i = 0; i < count; ++i) out = CodedOut::WriteVarint64ToArray(varint_of(m, f, i), out);
          return out;
        }
        for (int i = 0; i < count; ++i) {
          out = write_tag(f, 0, out);
          out = CodedOut::WriteVarint64ToArray(varint_of(m, f, first < 0 ? -1 : i), out);
        }
        return out;
      }
      case FieldKind::fixed64:
      case FieldKind::fixed32: {
        const bool wide = f.kind == FieldKind::fixed64;
        if (f.packed) {
          if (count == 0) return out;
          out = write_tag(f, 2, out);
          out = CodedOut::WriteVarint64ToArray(static_cast<std::uint64_t>(count) * (wide ? 8 : 4), out);
        }
        for (int i = 0; i < count; ++i) {
          if (!f.packed) out = write_tag(f, wide ? 1 : 5, out);
          const std::uint64_t bits = fixed_of(m, f, first < 0 ? -1 : i);
          out = wide ? CodedOut::WriteLittleEndian64ToArray(bits, out)
                     : CodedOut::WriteLittleEndian32ToArray(static_cast<std::uint32_t>(bits), out);
        }
        return out;
      }
      case FieldKind::string:
      case FieldKind::bytes: {
        std::string scratch;
        for (int i = 0; i < count; ++i) {
          const std::string& s = f.repeated ? r->GetRepeatedStringReference(m, f.field, i, &scratch)
                                            : r->GetStringReference(m, f.field, &scratch);
          out = write_tag(f, 2, out);
          out = CodedOut::WriteVarint64ToArray(s.size(), out);
          std::memcpy(out, s.data(), s.size());
          out += s.size();
        }
        return out;
      }
      case FieldKind::message:
      case FieldKind::map: {
        for (int i = 0; i < count; ++i) {
          const pb::Message& child = f.repeated ? r->GetRepeatedMessage(m, f.field, i) : r->GetMessage(m, f.field);
          out = write_tag(f, 2, out);
          out = CodedOut::WriteVarint32ToArray(cache_.next(), out);
          out = write(child, *f.child, out);
        }
        return out;
      }
    }
    return out;
  }

  LeafSizes leaf_sizes_;
  SizeCache cache_;
  FieldPlan plan_;
};

// [SECTION] order check

// True when the generated serializer's bytes already follow the write order:
// no record of a reordering type holds its fields out of place, and no record
// of a type with required fields lacks one. Only records whose type can hold
// such a type are entered; the input is the generated serializer's own output.
class OrderCheck {
 public:
  explicit OrderCheck(const std::uint8_t* end) : end_(end) {}

  [[nodiscard]] bool record(const MessageRules& rules, const std::uint8_t* p, const std::uint8_t* record_end) {
    std::uint32_t last_position = 0;
    std::uint64_t required_seen = 0;
    while (p < record_end) {
      std::uint64_t key = 0;
      if (!varint(p, key)) return false;
      const auto number = static_cast<std::uint32_t>(key >> 3U);
      const auto wire = static_cast<std::uint32_t>(key & 7U);
      const FieldRule* field = rules.find(number);
      if (field == nullptr) return false;
      const auto index = static_cast<std::size_t>(field - rules.fields.data());
      const std::uint32_t position = rules.wire_position[index];
      if (position < last_position) return false;
      last_position = position;
      if (index < 64) required_seen |= std::uint64_t{1} << index;
      switch (wire) {
        case 0:
          if (!skip_varint(p)) return false;
          break;
        case 1:
        case 5: {
          const std::ptrdiff_t width = wire == 1 ? 8 : 4;
          if (end_ - p < width) return false;
          p += width;
          break;
        }
        case 2: {
          std::uint64_t length = 0;
          if (!varint(p, length) || length > static_cast<std::uint64_t>(end_ - p)) return false;
          if (field->kind == FieldKind::message && field->child->needs_walk &&
              !record(*field->child, p, p + length)) {
            return false;
          }
          p += length;
          break;
        }
        default: return false;
      }
    }
    // The generated code leaves out a required field it never saw set; the
    // protocol writes it.
    if ((required_seen & rules.required_mask) != rules.required_mask || rules.required_beyond_mask) return false;
    return p == record_end;
  }

 private:
  [[nodiscard]] bool varint(const std::uint8_t*& p, std::uint64_t& out) const {
    if (p < end_ && *p < 0x80) {
      out = *p++;
      return true;
    }
    out = 0;
    for (int shift = 0; shift < 70 && p < end_; shift += 7) {
      const std::uint8_t byte = *p++;
      out |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if (byte < 0x80) return true;
    }
    return false;
  }

  [[nodiscard]] bool skip_varint(const std::uint8_t*& p) const {
    for (int i = 0; i < 10 && p < end_; ++i) {
      if (*p++ < 0x80) return true;
    }
    return false;
  }

  const std::uint8_t* end_;
};


// [SECTION] entry points

[[noreturn]] void wrote_other_than_sized(std::size_t wrote, std::size_t sized) {
  detail::schema_fatal(fmt::format("encoder wrote {} bytes where its size pass gave {}", wrote, sized));
}

// Walks `message` and appends its encoding; `out` is unchanged on an error.
[[nodiscard]] std::expected<void, EncodeError> append_walked(const pb::Message& message, const MessageRules& rules,
                                               LeafSizes leaf_sizes, std::size_t limit, std::string& out) {
  OrderedWriter writer(leaf_sizes);
  const std::size_t size = writer.size(message, rules);
  if (size > limit) return std::unexpected(EncodeError::too_large);
  const std::size_t start = out.size();
  out.resize(start + size);
  auto* begin = reinterpret_cast<std::uint8_t*>(out.data()) + start;
  const auto* end = writer.write(message, rules, begin);
  if (end != begin + size) wrote_other_than_sized(static_cast<std::size_t>(end - begin), size);
  writer.expect_consumed();
  return {};
}

// Appends the encoding of `message` to `out`; `out` is unchanged on an error.
// The generated size pass measures the value once and caches every sub-tree's
// size; its serializer writes with those sizes. When the value holds a record
// that the generated code writes out of the protocol's order (or without a
// required field), the walk writes it again, reading the cached sizes of the
// sub-trees it hands back to the generated code.
[[nodiscard]] std::expected<void, EncodeError> append_ordered(const pb::Message& message, std::size_t limit, std::string& out) {
  const auto& rules = detail::rules_for(message.GetDescriptor());
  const std::size_t size = message.ByteSizeLong();
  if (size > limit) return std::unexpected(EncodeError::too_large);
  const std::size_t start = out.size();
  out.resize(start + size);
  auto* begin = reinterpret_cast<std::uint8_t*>(out.data()) + start;
  const auto* end = message.SerializeWithCachedSizesToArray(begin);
  if (end != begin + size) wrote_other_than_sized(static_cast<std::size_t>(end - begin), size);
  if (!rules.needs_walk || OrderCheck(end).record(rules, begin, end)) return {};
  out.resize(start);
  return append_walked(message, rules, LeafSizes::cached, limit, out);
}

}  // namespace

std::size_t encoded_len(const pb::Message& message) {
  const auto& rules = detail::rules_for(message.GetDescriptor());
  if (!rules.needs_walk) return message.ByteSizeLong();
  OrderedWriter writer(LeafSizes::measure);
  return writer.size(message, rules);
}

std::expected<std::string, EncodeError> try_encode_ordered(const pb::Message& message) {
  return detail::try_encode_ordered_within(message, kMaxEncodedSize);
}

void encode_ordered_append(const pb::Message& message, std::string& out) {
  detail::encode_ordered_append_within(message, out, kMaxEncodedSize);
}

std::string encode_ordered(const pb::Message& message) {
  std::string out;
  encode_ordered_append(message, out);
  return out;
}

namespace detail {

std::expected<std::string, EncodeError> try_encode_ordered_within(const pb::Message& message, std::size_t limit) {
  std::string out;
  ORVO_TRY_VOID(append_ordered(message, limit, out));
  return out;
}

void encode_ordered_append_within(const pb::Message& message, std::string& out, std::size_t limit) {
  if (!append_ordered(message, limit, out)) {
    schema_fatal(fmt::format("message encoded size exceeds the limit of {} bytes", limit));
  }
}

}  // namespace detail
}  // namespace ferrule::ferroschema
