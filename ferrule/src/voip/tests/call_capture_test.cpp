// Tests of the call capture store: admission, de-duplication and limits.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/voip/call_capture.h"

namespace ferrule::voip {
namespace {

Jid cc_jid(const char* text) { return *Jid::parse(text); }

const Jid kCcPeer = cc_jid("15550007777:2@u.zaravuzu.net");
const Jid kCcPeerOther = cc_jid("15550007777:5@u.zaravuzu.net");
const Jid kCcStranger = cc_jid("15550008888@u.zaravuzu.net");

TEST(CallCaptureTest, NothingIsKeptUntilConfiguredOrForAnotherCallOrPair) {
  CallCaptureStore store;
  EXPECT_FALSE(store.accepts("CALL1", kCcPeer, kCcPeerOther));
  EXPECT_EQ(store.add_marker("CALL1", kCcPeer, kCcPeerOther), CaptureOutcome::NotCaptured);
  store.configure(CaptureConfig{});
  EXPECT_TRUE(store.accepts("CALL1", kCcPeer, kCcPeerOther)) << "devices of one user compare equal";
  EXPECT_FALSE(store.accepts("", kCcPeer, kCcPeer));
  EXPECT_EQ(store.add_marker("CALL1", kCcPeer, kCcStranger), CaptureOutcome::NotCaptured);
  store.set_call_filter("CALL2");
  EXPECT_EQ(store.add_marker("CALL1", kCcPeer, kCcPeer), CaptureOutcome::NotCaptured);
  EXPECT_EQ(store.add_marker("CALL2", kCcPeer, kCcPeer), CaptureOutcome::Captured);
  store.set_call_filter(std::nullopt);
  store.exclude_call("CALL3");
  EXPECT_EQ(store.add_payload("CALL3", kCcPeer, kCcPeer, 1, {1}), CaptureOutcome::NotCaptured);
  EXPECT_TRUE(store.items("CALL1").empty());
  EXPECT_EQ(store.items("CALL2").size(), 1U);
}

TEST(CallCaptureTest, OlderOrEqualItemsAreCapturedWithoutASecondCopy) {
  CallCaptureStore store;
  store.configure(CaptureConfig{});
  // Numbers 5 then 3 keep one payload; 3 then 5 keep both.
  EXPECT_EQ(store.add_payload("A", kCcPeer, kCcPeer, 5, {1, 2}), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_payload("A", kCcPeerOther, kCcPeer, 3, {3}), CaptureOutcome::Captured);
  EXPECT_EQ(store.items("A").size(), 1U);
  EXPECT_EQ(store.add_payload("B", kCcPeer, kCcPeer, 3, {1}), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_payload("B", kCcPeer, kCcPeer, 5, {2}), CaptureOutcome::Captured);
  EXPECT_EQ(store.items("B").size(), 2U);

  EXPECT_EQ(store.add_marker("C", kCcPeer, kCcPeer), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_marker("C", kCcPeerOther, kCcPeer), CaptureOutcome::Captured);
  EXPECT_EQ(store.items("C").size(), 1U);

  CallState state;
  state.call_id = "D";
  state.creator = "15550007777@u.zaravuzu.net";
  EXPECT_EQ(store.add_snapshot(state, 4, kCcPeer, kCcPeer), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_snapshot(state, 4, kCcPeer, kCcPeer), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_snapshot(state, 2, kCcPeer, kCcPeer), CaptureOutcome::Captured);
  EXPECT_EQ(store.items("D").size(), 1U);
  EXPECT_EQ(store.add_snapshot(state, 9, kCcPeer, kCcPeer), CaptureOutcome::Captured);
  EXPECT_EQ(store.items("D").size(), 2U);

  const CallActionRecord offer{"offer", "E", kCcPeer, 40};
  EXPECT_EQ(store.add_action(offer, kCcPeerOther), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_action(offer, kCcPeerOther), CaptureOutcome::Captured);
  EXPECT_EQ(store.items("E").size(), 2U) << "actions are never de-duplicated";
  EXPECT_EQ(store.add_action(offer, kCcStranger), CaptureOutcome::NotCaptured);
}

TEST(CallCaptureTest, AnItemPastTheLimitsRefusesItsCallForGood) {
  CallCaptureStore store;
  store.configure(CaptureConfig{.max_calls = 2, .max_items_per_call = 2, .max_bytes = 100});
  EXPECT_EQ(store.add_payload("A", kCcPeer, kCcPeer, 1, std::vector<std::uint8_t>(60)), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_payload("A", kCcPeer, kCcPeer, 2, std::vector<std::uint8_t>(50)), CaptureOutcome::Refused)
      << "110 bytes would pass the budget";
  EXPECT_EQ(store.add_marker("A", kCcPeer, kCcPeer), CaptureOutcome::Refused) << "refused once, refused again";
  EXPECT_EQ(store.kept_bytes(), 60U);

  EXPECT_EQ(store.add_marker("B", kCcPeer, kCcPeer), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_payload("B", kCcPeer, kCcPeer, 1, {}), CaptureOutcome::Captured);
  EXPECT_EQ(store.add_payload("B", kCcPeer, kCcPeer, 2, {}), CaptureOutcome::Refused) << "two items per call";
  EXPECT_EQ(store.add_marker("C", kCcPeer, kCcPeer), CaptureOutcome::Refused) << "two calls at most";
  EXPECT_EQ(store.items("B").size(), 2U);
  EXPECT_TRUE(store.items("C").empty());
  // Even a duplicate of a kept item is refused once its call is.
  EXPECT_EQ(store.add_payload("A", kCcPeer, kCcPeer, 1, {}), CaptureOutcome::Refused);
}

}  // namespace
}  // namespace ferrule::voip
