#include "ferrule/ferrobase/src/voip_control/call_state.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrule::ferrobase::voip_control {
namespace {

/// A string whose buffer is on the heap with exactly `capacity` bytes.
std::string heap_text(std::size_t capacity) {
  std::string text;
  text.reserve(capacity);
  EXPECT_EQ(text.capacity(), capacity);
  text.assign(capacity / 2, 'x');
  return text;
}

TEST(TextHeapBytes, InlineTextsCostNothing) {
  EXPECT_EQ(text_heap_bytes(std::string()), 0U);
  EXPECT_EQ(text_heap_bytes(std::string("short")), 0U);
  EXPECT_EQ(text_heap_bytes(heap_text(100)), 101U) << "capacity and terminator";
}

TEST(CallStateHeapBytes, EmptyStateHoldsNothing) {
  const CallState state;
  EXPECT_EQ(CallState::heap_bytes(state), 0U);
  EXPECT_EQ(CallState::retained_bytes(state), sizeof(CallState));
}

TEST(CallStateHeapBytes, SumsTextsListsAndParticipants) {
  CallState state;
  state.call_id = heap_text(40);
  state.creator = heap_text(50);
  state.group_jid = "g";  // inline
  state.link_token = heap_text(60);
  state.media = heap_text(70);
  state.invited.reserve(4);
  state.invited.push_back(heap_text(80));
  state.invited.push_back("inline");
  state.removed.reserve(1);
  state.removed.push_back(heap_text(90));
  state.participants.reserve(3);
  state.participants.push_back({heap_text(32), "connected", heap_text(33), std::nullopt});
  state.participants.push_back({"j", "s", std::nullopt, heap_text(34)});

  const std::uint64_t texts = 41 + 51 + 61 + 71;
  const std::uint64_t lists = 4 * sizeof(std::string) + 81 + 1 * sizeof(std::string) + 91;
  const std::uint64_t participants = 3 * sizeof(CallStateParticipant) + 33 + 34 + 35;
  EXPECT_EQ(CallState::heap_bytes(state), texts + lists + participants);
  EXPECT_EQ(CallState::retained_bytes(state), sizeof(CallState) + texts + lists + participants);
}

TEST(CallStateHeapBytes, CapacityNotLengthCounts) {
  CallState state;
  state.participants.reserve(10);
  EXPECT_EQ(CallState::heap_bytes(state), 10 * sizeof(CallStateParticipant)) << "an empty list with room";
}

}  // namespace
}  // namespace ferrule::ferrobase::voip_control
