#include "ferrule/src/handlers/call/call_handler_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/run_task.h"

namespace ferrule::handlers::call {
namespace {

using ferrobase::binary::Jid;
using ferrobase::binary::JidServer;
using ferrobase::binary::Node;
using ferrobase::binary::NodeBuilder;
using ferrobase::stanza::CallActionTag;
using ferrobase::voip_control::CallParticipant;
using ferrobase::voip_control::CallStanza;
using ferrobase::voip_control::CapabilityFlag;
using ferrobase::voip_control::ControlRegistry;
using ferrobase::voip_control::ControlRequest;
using ferrobase::voip_control::GroupCallInfo;
using ferrobase::voip_control::PeerWithValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Jid make_jid(std::string_view user, JidServer server = JidServer::Pn, std::uint16_t device = 0) {
  Jid jid;
  jid.user = ferrobase::binary::CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

const Jid kCreator = make_jid("4915100001");
const Jid kCreatorLaptop = make_jid("4915100001", JidServer::Pn, 7);
const Jid kAlice = make_jid("4915100002");
const Jid kAliceDevice = make_jid("4915100002", JidServer::Pn, 2);
const Jid kMallory = make_jid("4915100666", JidServer::Pn, 1);
constexpr std::string_view kCallId = "GC1";

CallStanza stanza_of(CallActionTag kind, const Jid& from, std::optional<Jid> participant = std::nullopt) {
  CallStanza stanza;
  stanza.from = from;
  stanza.participant = std::move(participant);
  stanza.action.kind = kind;
  stanza.action.call_id = std::string(kCallId);
  stanza.action.creator = kCreator;
  return stanza;
}

GroupCallInfo group(std::optional<std::string> media) {
  GroupCallInfo info;
  info.media = std::move(media);
  info.participants.push_back(CallParticipant{"connected", kAlice, std::nullopt, {kAliceDevice}});
  info.participants.push_back(CallParticipant{"invited", kMallory.to_bare(), std::nullopt, {kMallory}});
  return info;
}

struct Fixture {
  std::shared_ptr<ControlRegistry> registry = std::make_shared<ControlRegistry>();
  ControlToken token = 0;

  explicit Fixture(std::optional<std::string> media = "video") {
    auto registered = register_group_offer(registry, stanza_of(CallActionTag::Offer, kCreatorLaptop),
                                           group(std::move(media)), 0, 0);
    EXPECT_TRUE(registered);
    token = registered.value_or(0);
  }
};

// [SECTION] the checks

TEST(PeerWithValue, SenderDeviceWhenPresent) {
  EXPECT_EQ(peer_with_value(0, 3, stanza_of(CallActionTag::Offer, kCreator, kCreatorLaptop)), std::nullopt);
  EXPECT_EQ(peer_with_value(1, 3, stanza_of(CallActionTag::Offer, kCreator, kCreatorLaptop)),
            (PeerWithValue{kCreatorLaptop, 3}));
  EXPECT_EQ(peer_with_value(9, 0, stanza_of(CallActionTag::Offer, kCreator)), (PeerWithValue{kCreator, 0}));
}

TEST(GroupCallChecks, NothingPassesWithoutAToken) {
  Fixture f;
  const auto stanza = stanza_of(CallActionTag::Terminate, kCreatorLaptop);
  EXPECT_FALSE(is_group_control(f.registry, std::nullopt, stanza.action));
  EXPECT_FALSE(sender_is_creator(f.registry, std::nullopt, stanza.action, stanza));
  EXPECT_EQ(authorise_participant(f.registry, std::nullopt, kCallId, kCreator, kAliceDevice), std::nullopt);
  EXPECT_EQ(connected_device(f.registry, true, kCallId, std::nullopt, stanza.action, kAliceDevice).outcome,
            DeviceLookup::Outcome::NotFound);
  EXPECT_FALSE(is_group_control(nullptr, f.token, stanza.action));
}

TEST(GroupCallChecks, CreatorAndParticipants) {
  Fixture f;
  const auto by_creator_laptop = stanza_of(CallActionTag::Terminate, kCreator, kCreatorLaptop);
  EXPECT_TRUE(is_group_control(f.registry, f.token, by_creator_laptop.action));
  EXPECT_TRUE(sender_is_creator(f.registry, f.token, by_creator_laptop.action, by_creator_laptop));
  const auto by_mallory = stanza_of(CallActionTag::Terminate, kMallory);
  EXPECT_FALSE(sender_is_creator(f.registry, f.token, by_mallory.action, by_mallory));
  EXPECT_FALSE(is_group_control(f.registry, f.token + 1, by_creator_laptop.action)) << "token of another control";

  EXPECT_EQ(authorise_participant(f.registry, f.token, kCallId, kCreator, kAliceDevice), kAlice);
  EXPECT_EQ(authorise_participant(f.registry, f.token, kCallId, kCreator, kMallory), std::nullopt) << "invited";
}

TEST(GroupCallChecks, DeviceLookupTellsSkippedFromNotFound) {
  Fixture f;
  const auto stanza = stanza_of(CallActionTag::UserAction, kAliceDevice);
  EXPECT_EQ(connected_device(nullptr, false, kCallId, f.token, stanza.action, kAliceDevice), DeviceLookup{})
      << "skipped without touching the registry";
  EXPECT_EQ(connected_device(f.registry, false, kCallId, f.token, stanza.action, kAliceDevice), DeviceLookup{})
      << "skipped even where a lookup would find the device";
  EXPECT_EQ(connected_device(f.registry, true, kCallId, f.token, stanza.action, kAliceDevice),
            (DeviceLookup{DeviceLookup::Outcome::Found, kAliceDevice}));
  EXPECT_EQ(connected_device(f.registry, true, kCallId, f.token, stanza.action, kAliceDevice.with_device(9)).outcome,
            DeviceLookup::Outcome::NotFound);
}

// [SECTION] the handler's steps

TEST(AcceptTerminate, GroupCallOnlyFromTheCreator) {
  Fixture f;
  testkit::support::LogCapture log("ferrule::handlers::call");
  EXPECT_TRUE(accept_terminate(f.registry, f.token, stanza_of(CallActionTag::Terminate, kCreator, kCreatorLaptop)))
      << "another device of the creator's own user";
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_FALSE(accept_terminate(f.registry, f.token, stanza_of(CallActionTag::Terminate, kMallory)));
  EXPECT_THAT(log.lines(), ElementsAre("warning call: rejected group terminate from non-creator sender for GC1"));
}

TEST(AcceptTerminate, AStaleTokenOrAOneToOneCallIsNotCheckedFurther) {
  Fixture f;
  EXPECT_TRUE(accept_terminate(f.registry, f.token + 1, stanza_of(CallActionTag::Terminate, kMallory)));
  EXPECT_TRUE(accept_terminate(f.registry, std::nullopt, stanza_of(CallActionTag::Terminate, kMallory)));
  auto one_to_one = std::make_shared<ControlRegistry>();
  const auto token = one_to_one->register_control(ControlRequest::make(kCallId, kCreator, kCreator));
  ASSERT_TRUE(token);
  EXPECT_TRUE(accept_terminate(one_to_one, *token, stanza_of(CallActionTag::Terminate, kMallory)));
}

TEST(AuthoriseHandState, OnlyConnectedParticipants) {
  Fixture f;
  testkit::support::LogCapture log("ferrule::handlers::call");
  EXPECT_EQ(authorise_hand_state(f.registry, f.token, stanza_of(CallActionTag::UserAction, kAlice, kAliceDevice)),
            kAlice);
  EXPECT_EQ(authorise_hand_state(f.registry, f.token, stanza_of(CallActionTag::UserAction, kMallory)), std::nullopt);
  EXPECT_THAT(log.lines(), ElementsAre("warning call: rejected hand state from unauthorized sender for GC1"));
}

TEST(AuthoriseScreenShare, StartNeedsAVideoCall) {
  const auto by_alice = stanza_of(CallActionTag::ScreenShare, kAliceDevice);
  {
    Fixture video("video");
    EXPECT_EQ(authorise_screen_share(video.registry, video.token, by_alice, /*is_start=*/true), kAlice);
  }
  for (const std::optional<std::string>& media : {std::optional<std::string>("audio"), std::optional<std::string>()}) {
    Fixture audio(media);
    testkit::support::LogCapture log("ferrule::handlers::call");
    EXPECT_EQ(authorise_screen_share(audio.registry, audio.token, by_alice, /*is_start=*/false), kAlice)
        << "stopping needs no video";
    EXPECT_EQ(authorise_screen_share(audio.registry, audio.token, by_alice, /*is_start=*/true), std::nullopt);
    EXPECT_THAT(log.lines(), ElementsAre("warning call: rejected screen-share start for audio-only group GC1"));
  }
  Fixture video;
  testkit::support::LogCapture log("ferrule::handlers::call");
  EXPECT_EQ(authorise_screen_share(video.registry, video.token, stanza_of(CallActionTag::ScreenShare, kMallory), true),
            std::nullopt);
  EXPECT_THAT(log.lines(), ElementsAre("warning call: rejected screen-share state from unauthorized sender for GC1"));
}

Node accept_node(std::vector<std::uint8_t> capability_bytes) {
  Node capability = NodeBuilder("capability").attr("ver", "1").bytes(std::move(capability_bytes)).build();
  std::vector<Node> action_children;
  action_children.push_back(std::move(capability));
  std::vector<Node> call_children;
  call_children.push_back(NodeBuilder("unknown").build());
  call_children.push_back(NodeBuilder("accept").children(std::move(action_children)).build());
  return NodeBuilder("call").children(std::move(call_children)).build();
}

TEST(RecordPeerCapability, AcceptRecordsTheSenderDevicesFlag) {
  Fixture f;
  const auto accept = stanza_of(CallActionTag::Accept, kAlice, kAliceDevice);
  EXPECT_EQ(record_peer_capability(f.registry, accept, accept_node({1, 4, 0, 0, 0, 0x80})), CapabilityFlag::Set);
  EXPECT_EQ(f.registry->peer_capability(kCallId, kAliceDevice), CapabilityFlag::Set);
  EXPECT_EQ(record_peer_capability(f.registry, accept, accept_node({1, 4, 0, 0, 0, 0})), CapabilityFlag::Clear);
  EXPECT_EQ(f.registry->peer_capability(kCallId, kAliceDevice), CapabilityFlag::Clear);

  const auto offer = stanza_of(CallActionTag::Offer, kMallory);
  EXPECT_EQ(record_peer_capability(f.registry, offer, accept_node({1, 4, 0, 0, 0, 0x80})), CapabilityFlag::Absent);
  EXPECT_EQ(f.registry->peer_capability(kCallId, kMallory), std::nullopt) << "other actions record nothing";

  auto empty = std::make_shared<ControlRegistry>();
  EXPECT_EQ(record_peer_capability(empty, accept, accept_node({1, 4, 0, 0, 0, 0x80})), CapabilityFlag::Absent);
}

TEST(RegisterGroupOffer, RegistersAGroupControlAndLogsAFullRegistry) {
  auto registry = std::make_shared<ControlRegistry>();
  const auto offer = stanza_of(CallActionTag::Offer, kCreator, kCreatorLaptop);
  const auto token = register_group_offer(registry, offer, group("audio"), 1, 2);
  ASSERT_TRUE(token);
  EXPECT_TRUE(registry->is_group_control(kCallId, *token));
  EXPECT_EQ(registry->lock_call(kCallId)->token, *token);

  for (std::size_t i = 1; i < ControlRegistry::kMaxControls; ++i) {
    ASSERT_TRUE(registry->register_control(ControlRequest::make("other" + std::to_string(i), kAlice, kAlice)));
  }
  testkit::support::LogCapture log("ferrule::handlers::call");
  auto flood = stanza_of(CallActionTag::Offer, kMallory);
  flood.action.call_id = "flood";
  EXPECT_FALSE(register_group_offer(registry, flood, group("audio"), 0, 0));
  EXPECT_THAT(log.lines(),
              ElementsAre("warning call: group offer flood not registered: call-control registry is full (64 calls)"));
}

TEST(HoldCallForAction, GroupActionsWaitForTheirCallsLock) {
  Fixture f;
  boost::asio::io_context io;
  auto held = testkit::support::run_task(io, hold_call_for_action(f.registry, stanza_of(CallActionTag::Terminate, kCreator)));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->token, f.token);
  EXPECT_FALSE(held->lock->try_lock()) << "the per-call lock is held";

  EXPECT_EQ(testkit::support::run_task(io, hold_call_for_action(f.registry, stanza_of(CallActionTag::Accept, kAlice))),
            std::nullopt)
      << "an accept is not handled under the lock";
  auto unknown = stanza_of(CallActionTag::Terminate, kCreator);
  unknown.action.call_id = "unknown";
  EXPECT_EQ(testkit::support::run_task(io, hold_call_for_action(f.registry, unknown)), std::nullopt);

  const auto lock = held->lock;
  held.reset();
  EXPECT_TRUE(lock->try_lock()) << "released with the hold";
}

TEST(HoldsCallLock, TheSixGroupKinds) {
  std::vector<CallActionTag> held;
  for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(CallActionTag::ScreenShare); ++k) {
    if (holds_call_lock(static_cast<CallActionTag>(k))) held.push_back(static_cast<CallActionTag>(k));
  }
  EXPECT_THAT(held, ElementsAre(CallActionTag::Terminate, CallActionTag::GroupUpdate, CallActionTag::EncRekey,
                                CallActionTag::WaitingRoomUpdate, CallActionTag::UserAction,
                                CallActionTag::ScreenShare));
}

}  // namespace
}  // namespace ferrule::handlers::call
