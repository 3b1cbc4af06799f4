#include "ferrule/ferroschema/src/schema_rules.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "ferrule/ferroschema/proto/options.pb.h"

namespace ferrule::ferroschema::detail {
namespace {

namespace pb = google::protobuf;

// One string or bytes list element: the size of the owned text record.
constexpr std::uint32_t kStringElementCharge = 24;
// One map entry: a key and a value record.
constexpr std::uint32_t kMapEntryCharge = 48;

// The charge of one element of a repeated message field: the fixed charge
// the schema gives the field, or else the in-memory size of its element type.
std::uint32_t message_element_charge(const pb::FieldDescriptor* field) {
  const auto& options = field->options();
  if (options.HasExtension(ferrule::ferroschema::element_charge)) return options.GetExtension(ferrule::ferroschema::element_charge);
  const auto* prototype = pb::MessageFactory::generated_factory()->GetPrototype(field->message_type());
  return static_cast<std::uint32_t>(prototype->GetReflection()->SpaceUsedLong(*prototype));
}

class RulesRegistry {
 public:
  const MessageRules& get(const pb::Descriptor* descriptor) {
    const std::lock_guard lock(mutex_);
    if (auto it = rules_.find(descriptor); it != rules_.end()) return *it->second;
    std::vector<MessageRules*> built;
    MessageRules& result = build(descriptor, built);
    settle_walk_flags();
    return result;
  }

 private:
  MessageRules& build(const pb::Descriptor* descriptor, std::vector<MessageRules*>& built) {
    if (auto it = rules_.find(descriptor); it != rules_.end()) return *it->second;
    auto owned = std::make_unique<MessageRules>();
    MessageRules& rules = *owned;
    rules_.emplace(descriptor, std::move(owned));
    built.push_back(&rules);
    rules.descriptor = descriptor;

    std::vector<const pb::FieldDescriptor*> fields;
    for (int i = 0; i < descriptor->field_count(); ++i) fields.push_back(descriptor->field(i));
    std::sort(fields.begin(), fields.end(),
              [](const auto* a, const auto* b) { return a->number() < b->number(); });
    const auto max_number = fields.empty() ? 0 : fields.back()->number();
    rules.by_number.assign(static_cast<std::size_t>(max_number) + 1, -1);

    for (const auto* field : fields) {
      FieldRule rule;
      rule.field = field;
      rule.number = static_cast<std::uint32_t>(field->number());
      rule.repeated = field->is_repeated();
      rule.packed = field->is_packed();
      rule.required = field->is_required();
      rules.has_required = rules.has_required || rule.required;
      using T = pb::FieldDescriptor;
      switch (field->type()) {
        case T::TYPE_INT32: case T::TYPE_INT64: case T::TYPE_UINT32: case T::TYPE_UINT64:
        case T::TYPE_BOOL:
          rule.kind = FieldKind::varint;
          break;
        case T::TYPE_SINT32: case T::TYPE_SINT64:
          rule.kind = FieldKind::varint;
          rule.is_zigzag = true;
          break;
        case T::TYPE_ENUM: {
          rule.kind = FieldKind::closed_enum;
          const auto* type = field->enum_type();
          for (int v = 0; v < type->value_count(); ++v) {
            const auto number = type->value(v)->number();
            if (number >= 0 && number < 64) {
              rule.enum_mask |= std::uint64_t{1} << number;
            } else {
              rule.enum_values.push_back(number);
            }
          }
          break;
        }
        case T::TYPE_FIXED64: case T::TYPE_SFIXED64: case T::TYPE_DOUBLE:
          rule.kind = FieldKind::fixed64;
          rule.wire_type = 1;
          break;
        case T::TYPE_FIXED32: case T::TYPE_SFIXED32: case T::TYPE_FLOAT:
          rule.kind = FieldKind::fixed32;
          rule.wire_type = 5;
          break;
        case T::TYPE_STRING:
          rule.kind = FieldKind::string;
          rule.wire_type = 2;
          rule.element_charge = kStringElementCharge;
          break;
        case T::TYPE_BYTES:
          rule.kind = FieldKind::bytes;
          rule.wire_type = 2;
          rule.element_charge = kStringElementCharge;
          break;
        case T::TYPE_MESSAGE: case T::TYPE_GROUP: {
          rule.wire_type = 2;
          if (field->is_map()) {
            rule.kind = FieldKind::map;
            rule.element_charge = kMapEntryCharge;
          } else {
            rule.kind = FieldKind::message;
            if (rule.repeated) rule.element_charge = message_element_charge(field);
          }
          rule.child = &build(field->message_type(), built);
          break;
        }
      }
      const std::size_t index = rules.fields.size();
      if (rule.required) {
        if (index < 64) {
          rules.required_mask |= std::uint64_t{1} << index;
        } else {
          rules.required_beyond_mask = true;
        }
      }
      rules.by_number[rule.number] = static_cast<std::int16_t>(index);
      rules.fields.push_back(std::move(rule));
    }

    // Wire order: ascending numbers, a oneof at the place of its lowest member.
    std::vector<std::pair<std::uint32_t, std::size_t>> order;
    for (std::size_t i = 0; i < rules.fields.size(); ++i) {
      const auto* field = rules.fields[i].field;
      std::uint32_t place = rules.fields[i].number;
      if (const auto* oneof = field->real_containing_oneof()) {
        for (int m = 0; m < oneof->field_count(); ++m) {
          place = std::min(place, static_cast<std::uint32_t>(oneof->field(m)->number()));
        }
      }
      order.emplace_back(place, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    rules.wire_position.assign(rules.fields.size(), 0);
    bool reordered = false;
    for (std::size_t pos = 0; pos < order.size(); ++pos) {
      rules.wire_position[order[pos].second] = static_cast<std::uint16_t>(pos);
      reordered = reordered || order[pos].second != pos;
    }
    rules.needs_walk = reordered || rules.has_required;
    return rules;
  }

  // A type needs the walking encoder when any type it can hold needs it.
  void settle_walk_flags() {
    bool changed = true;
    while (changed) {
      changed = false;
      for (auto& [descriptor, rules] : rules_) {
        if (rules->needs_walk) continue;
        for (const auto& field : rules->fields) {
          if (field.kind == FieldKind::message && field.child->needs_walk) {
            rules->needs_walk = true;
            changed = true;
            break;
          }
        }
      }
    }
  }

  std::mutex mutex_;
  std::map<const pb::Descriptor*, std::unique_ptr<MessageRules>> rules_;
};

RulesRegistry& registry() {
  static RulesRegistry instance;
  return instance;
}

}  // namespace

bool FieldRule::is_known_enum(std::int32_t value) const {
  // Numbers compare as unsigned: a negative number is never a known value.
  if (value < 0) return false;
  if (value < 64) return (enum_mask >> value) & 1U;
  return std::find(enum_values.begin(), enum_values.end(), value) != enum_values.end();
}

const MessageRules& rules_for(const google::protobuf::Descriptor* descriptor) {
  // Tables never move or change once built, so each thread keeps the last few
  // it used and skips the registry's lock on the hot path.
  struct Slot {
    const google::protobuf::Descriptor* descriptor = nullptr;
    const MessageRules* rules = nullptr;
  };
  thread_local Slot recent[8];
  auto& slot = recent[(reinterpret_cast<std::uintptr_t>(descriptor) >> 4U) & 7U];
  if (slot.descriptor != descriptor) slot = {descriptor, &registry().get(descriptor)};
  return *slot.rules;
}

}  // namespace ferrule::ferroschema::detail
