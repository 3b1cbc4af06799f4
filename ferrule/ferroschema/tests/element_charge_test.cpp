// The element-memory budget of a checked decode pays a fixed charge per list
// element; the boundary is exact: the last element that fits and the first
// that does not.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ferrule/ferroschema/proto/app_state.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/ferroschema/src/wire_encode.h"
#include "ferrule/ferroschema/tests/wire_bytes.h"

namespace ferrule::ferroschema {
namespace {

using testing::error_kind;
using testing::span_of;
using K = DecodeErrorKind;

struct ListKind {
  const char* name;
  std::uint64_t charge;
  /// Adds one element to the list in `value`.
  std::function<void(SyncActionValue& value, int index)> add;
};

const ListKind kListKinds[] = {
    {"strings (action 24)", 24, [](SyncActionValue& v, int i) { v.mutable_action_24()->add_texts_1(std::to_string(i)); }},
    {"items of action 11", 32, [](SyncActionValue& v, int) { v.mutable_action_11()->add_entries()->set_text_1("x"); }},
    {"favorites", 24,
     [](SyncActionValue& v, int) { v.mutable_favorites_action()->add_favorites()->set_jid("1@lid"); }},
    {"entries of action 44", 104, [](SyncActionValue& v, int) { v.mutable_action_44()->add_entries_5(); }},
    {"entries of action 49", 96, [](SyncActionValue& v, int) { v.mutable_action_49()->add_entries(); }},
    {"entries of action 69", 48, [](SyncActionValue& v, int) { v.mutable_action_69()->add_entries_2(); }},
    {"map entries of action 70", 48,
     [](SyncActionValue& v, int i) { (*v.mutable_action_70()->mutable_pairs())[std::to_string(i)] = "v"; }},
    {"stickers of action 72", 192, [](SyncActionValue& v, int) { v.mutable_action_72()->add_stickers(); }},
    {"first list of action 84", 136, [](SyncActionValue& v, int) { v.mutable_action_84()->add_entries_1(); }},
    {"second list of action 84", 56, [](SyncActionValue& v, int) { v.mutable_action_84()->add_entries_2(); }},
    {"entries of action 89", 72, [](SyncActionValue& v, int) { v.mutable_action_89()->add_entries(); }},
};

std::string value_with(const ListKind& kind, int elements) {
  SyncActionValue value;
  for (int i = 0; i < elements; ++i) kind.add(value, i);
  return encode_ordered(value);
}

[[nodiscard]] std::expected<void, DecodeError> decode_within(const std::string& bytes, std::uint64_t budget) {
  SyncActionValue out;
  return decode_sync_action_value(span_of(bytes), out, {.element_budget = budget});
}

TEST(ElementChargeTest, TheLastElementThatFitsAndTheFirstThatDoesNot) {
  for (const ListKind& kind : kListKinds) {
    SCOPED_TRACE(kind.name);
    const std::string three = value_with(kind, 3);
    const std::string four = value_with(kind, 4);
    EXPECT_TRUE(decode_within(three, 3 * kind.charge).has_value());
    const auto short_by_one = decode_within(three, 3 * kind.charge - 1);
    ASSERT_FALSE(short_by_one.has_value());
    EXPECT_EQ(error_kind(short_by_one), K::element_budget_exceeded);
    EXPECT_EQ(error_kind(decode_within(four, 3 * kind.charge)), K::element_budget_exceeded);
    EXPECT_TRUE(decode_within(four, 4 * kind.charge).has_value());
  }
}

TEST(ElementChargeTest, NestedListsDrawOnTheSameBudget) {
  // An entry of action 49 (96) holding two items (48 each).
  SyncActionValue value;
  auto* entry = value.mutable_action_49()->add_entries();
  entry->add_items();
  entry->add_items();
  const std::string bytes = encode_ordered(value);
  EXPECT_TRUE(decode_within(bytes, 96 + 2 * 48).has_value());
  EXPECT_EQ(error_kind(decode_within(bytes, 96 + 2 * 48 - 1)), K::element_budget_exceeded);
}

TEST(ElementChargeTest, ChargesAddUpInWireOrder) {
  // With 100 bytes left, a second-list element of action 84 (56) fits and
  // leaves 44; a first-list element (136) after it does not.
  SyncActionValue value;
  value.mutable_action_84()->add_entries_2();
  std::string bytes = encode_ordered(value);
  SyncActionValue later;
  later.mutable_action_84()->add_entries_1();
  bytes += encode_ordered(later);
  EXPECT_EQ(error_kind(decode_within(bytes, 100)), K::element_budget_exceeded);
  EXPECT_TRUE(decode_within(bytes, 56 + 136).has_value());
  EXPECT_EQ(error_kind(decode_within(bytes, 56 + 135)), K::element_budget_exceeded);
}

}  // namespace
}  // namespace ferrule::ferroschema
