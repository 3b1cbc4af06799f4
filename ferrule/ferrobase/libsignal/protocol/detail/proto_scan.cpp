#include "ferrule/ferrobase/libsignal/protocol/detail/proto_scan.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message_lite.h>

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ferrule::ferrobase::libsignal::protocol::detail {
namespace {

using google::protobuf::FieldDescriptor;

bool skip_group(ByteView in, std::size_t& pos, std::uint32_t number, int depth) {
  if (depth <= 0) return false;
  for (;;) {
    std::uint64_t key = 0;
    if (!read_varint(in, pos, key)) return false;
    if (key > 0xFFFFFFFFu) return false;
    const auto wire = static_cast<std::uint8_t>(key & 7);
    const auto field = static_cast<std::uint32_t>(key >> 3);
    if (field == 0) return false;
    std::uint64_t v = 0;
    switch (wire) {
      case 0:
        if (!read_varint(in, pos, v)) return false;
        break;
      case 1:
        if (in.size() - pos < 8) return false;
        pos += 8;
        break;
      case 2:
        if (!read_varint(in, pos, v) || v > in.size() - pos) return false;
        pos += v;
        break;
      case 3:
        if (!skip_group(in, pos, field, depth - 1)) return false;
        break;
      case 4: return field == number;
      case 5:
        if (in.size() - pos < 4) return false;
        pos += 4;
        break;
      default: return false;
    }
  }
}

bool expected_wire(const FieldDescriptor* f, std::uint8_t& wire) {
  switch (f->type()) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_SINT32:
    case FieldDescriptor::TYPE_SINT64:
    case FieldDescriptor::TYPE_BOOL:
    case FieldDescriptor::TYPE_ENUM: wire = 0; return true;
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
    case FieldDescriptor::TYPE_DOUBLE: wire = 1; return true;
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
    case FieldDescriptor::TYPE_FLOAT: wire = 5; return true;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE: wire = 2; return true;
    default: return false;
  }
}

// [wire schemas]
// The strict check runs on every stored record the engine loads, archived
// session states included, so it walks a table built once per message type
// instead of asking the descriptor pool about every field.

constexpr std::uint8_t kUnknownField = 0xFF;  // not in the schema: skipped
constexpr std::uint8_t kRefusedField = 0xFE;  // a type the check cannot accept (groups)

struct WireSchema;

struct FieldRule {
  std::uint8_t wire = kUnknownField;
  const WireSchema* nested = nullptr;
};

struct WireSchema {
  static constexpr std::uint32_t kDirect = 32;
  std::array<FieldRule, kDirect> low{};
  std::vector<std::pair<std::uint32_t, FieldRule>> high;

  [[nodiscard]] FieldRule rule(std::uint32_t number) const noexcept {
    if (number < kDirect) return low[number];
    for (const auto& [n, r] : high)
      if (n == number) return r;
    return {};
  }
};

/// Schemas by descriptor, built on first use and never changed afterwards.
class WireSchemaCache {
 public:
  const WireSchema& get(const google::protobuf::Descriptor* descriptor) {
    const std::lock_guard lock(mutex_);
    return build(descriptor);
  }

 private:
  const WireSchema& build(const google::protobuf::Descriptor* descriptor) {
    if (auto it = schemas_.find(descriptor); it != schemas_.end()) return *it->second;
    // Registered before the fields are filled so that recursive types end.
    WireSchema* schema = schemas_.emplace(descriptor, std::make_unique<WireSchema>()).first->second.get();
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      FieldRule rule;
      if (!expected_wire(field, rule.wire)) rule.wire = kRefusedField;
      if (field->type() == FieldDescriptor::TYPE_MESSAGE) rule.nested = &build(field->message_type());
      const auto number = static_cast<std::uint32_t>(field->number());
      if (number < WireSchema::kDirect)
        schema->low[number] = rule;
      else
        schema->high.emplace_back(number, rule);
    }
    return *schema;
  }

  std::mutex mutex_;
  std::unordered_map<const google::protobuf::Descriptor*, std::unique_ptr<WireSchema>> schemas_;
};

WireSchemaCache& wire_schemas() {
  static WireSchemaCache cache;
  return cache;
}

/// read_varint with the one-byte case (most keys and lengths) inline.
inline bool next_varint(ByteView in, std::size_t& pos, std::uint64_t& out) {
  if (pos < in.size() && in[pos] < 0x80) {
    out = in[pos++];
    return true;
  }
  return read_varint(in, pos, out);
}

bool check_against(const WireSchema& schema, ByteView in, int depth) {
  if (depth < 0) return false;
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::uint64_t key = 0;
    if (!next_varint(in, pos, key) || key > 0xFFFFFFFFu) return false;
    const auto wire = static_cast<std::uint8_t>(key & 7);
    const auto number = static_cast<std::uint32_t>(key >> 3);
    if (number == 0) return false;
    ByteView content;
    std::uint64_t value = 0;
    switch (wire) {
      case 0:
        if (!next_varint(in, pos, value)) return false;
        break;
      case 1:
        if (in.size() - pos < 8) return false;
        pos += 8;
        break;
      case 2:
        if (!next_varint(in, pos, value) || value > in.size() - pos) return false;
        content = in.subspan(pos, static_cast<std::size_t>(value));
        pos += static_cast<std::size_t>(value);
        break;
      case 3:
        // A group is skipped whatever its number, as the generated parser does.
        if (!skip_group(in, pos, number, depth - 1)) return false;
        continue;
      case 5:
        if (in.size() - pos < 4) return false;
        pos += 4;
        break;
      default: return false;
    }
    const FieldRule rule = schema.rule(number);
    if (rule.wire == kUnknownField) continue;
    if (rule.wire != wire) return false;
    if (rule.nested == nullptr) continue;
    if (depth == 0 || !check_against(*rule.nested, content, depth - 1)) return false;
  }
  return true;
}

}  // namespace

bool read_varint(ByteView in, std::size_t& pos, std::uint64_t& out) {
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= in.size()) return false;
    const std::uint8_t b = in[pos++];
    if (i == 9 && b > 1) return false;
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      out = v;
      return true;
    }
  }
  return false;
}

bool scan_fields(ByteView in, const std::function<bool(const RawField&)>& on_field, int depth) {
  std::size_t pos = 0;
  while (pos < in.size()) {
    std::uint64_t key = 0;
    if (!read_varint(in, pos, key)) return false;
    if (key > 0xFFFFFFFFu) return false;
    RawField f;
    f.wire = static_cast<std::uint8_t>(key & 7);
    f.number = static_cast<std::uint32_t>(key >> 3);
    if (f.number == 0) return false;
    switch (f.wire) {
      case 0:
        if (!read_varint(in, pos, f.value)) return false;
        break;
      case 1:
        if (in.size() - pos < 8) return false;
        for (int i = 7; i >= 0; --i) f.value = (f.value << 8) | in[pos + static_cast<std::size_t>(i)];
        pos += 8;
        break;
      case 2: {
        std::uint64_t len = 0;
        if (!read_varint(in, pos, len) || len > in.size() - pos) return false;
        f.content = in.subspan(pos, static_cast<std::size_t>(len));
        pos += len;
        break;
      }
      case 3:
        if (!skip_group(in, pos, f.number, depth - 1)) return false;
        continue;
      case 5:
        if (in.size() - pos < 4) return false;
        for (int i = 3; i >= 0; --i) f.value = (f.value << 8) | in[pos + static_cast<std::size_t>(i)];
        pos += 4;
        break;
      default: return false;
    }
    if (!on_field(f)) return false;
  }
  return true;
}

bool strict_check(const google::protobuf::Descriptor* descriptor, ByteView in, int depth) {
  return check_against(wire_schemas().get(descriptor), in, depth);
}

bool strict_parse(google::protobuf::MessageLite& message, const google::protobuf::Descriptor* descriptor, ByteView in) {
  if (!strict_check(descriptor, in)) return false;
  return message.ParseFromArray(in.data(), static_cast<int>(in.size()));
}

void put_varint(core::Bytes& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

std::size_t varint_size(std::uint64_t v) noexcept {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

}  // namespace ferrule::ferrobase::libsignal::protocol::detail
