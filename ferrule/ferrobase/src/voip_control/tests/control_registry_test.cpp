#include "ferrule/ferrobase/src/voip_control/control_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/src/voip_control/tests/call_nodes.h"

namespace ferrule::ferrobase::voip_control {
namespace {

using testing::make_jid;
using binary::Jid;
using binary::JidServer;

const Jid kCreator = make_jid("4915100001", JidServer::Pn, 0);
const Jid kCreatorPhone = make_jid("4915100001", JidServer::Pn, 4);
const Jid kAliceLid = make_jid("77001", JidServer::Lid);
const Jid kAlicePn = make_jid("4915100002", JidServer::Pn);
const Jid kAliceDevice = make_jid("77001", JidServer::Lid, 2);
const Jid kBob = make_jid("4915100003", JidServer::Pn);
const Jid kBobDevice = make_jid("4915100003", JidServer::Pn, 1);

GroupCallInfo group_info() {
  GroupCallInfo info;
  info.media = "video";
  info.participants.push_back({"connected", kAliceLid, kAlicePn, {kAliceDevice}});
  info.participants.push_back({"invited", kBob, std::nullopt, {kBobDevice}});
  return info;
}

ControlToken register_group(ControlRegistry& registry, std::string_view call_id = "C1") {
  auto request = ControlRequest::make(call_id, kCreatorPhone, kCreator);
  request.group_info = group_info();
  auto token = registry.register_control(std::move(request));
  EXPECT_TRUE(token.has_value());
  return token.value_or(0);
}

TEST(ControlRequest, MakeSetsTheDeclaredDefaults) {
  const auto request = ControlRequest::make("call-7", kAlicePn, kCreator);
  EXPECT_EQ(request.call_id, "call-7");
  EXPECT_EQ(request.from, kAlicePn);
  EXPECT_EQ(request.creator, kCreator);
  EXPECT_TRUE(request.sibling_devices.empty());
  EXPECT_EQ(request.group_info, std::nullopt);
  EXPECT_EQ(request.audio_final, std::nullopt);
  EXPECT_EQ(request.peer_device, std::nullopt);
  EXPECT_EQ(request.peer, std::nullopt);
  EXPECT_EQ(request.session_flag, 1);
  EXPECT_EQ(request.video, std::nullopt);
}

TEST(ControlRegistry, LockCallHandsOutTheTokenAndOneSharedLock) {
  ControlRegistry registry;
  EXPECT_EQ(registry.lock_call("C1"), std::nullopt);
  const ControlToken token = register_group(registry);
  const auto first = registry.lock_call("C1");
  const auto second = registry.lock_call("C1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->token, token);
  EXPECT_NE(first->lock, nullptr);
  EXPECT_EQ(first->lock, second->lock);
}

TEST(ControlRegistry, AReplacedControlFailsEveryCheckOfTheOldToken) {
  ControlRegistry registry;
  const ControlToken old_token = register_group(registry);
  const ControlToken new_token = register_group(registry);
  EXPECT_NE(old_token, new_token);
  EXPECT_EQ(registry.size(), 1U);
  EXPECT_FALSE(registry.is_group_control("C1", old_token));
  EXPECT_FALSE(registry.sender_is_creator("C1", old_token, kCreator, kCreatorPhone));
  EXPECT_EQ(registry.connected_participant("C1", old_token, kCreator, kAlicePn), std::nullopt);
  EXPECT_EQ(registry.connected_device("C1", old_token, kCreator, kAliceDevice), std::nullopt);
  EXPECT_EQ(registry.call_snapshot("C1", old_token), std::nullopt);
  EXPECT_TRUE(registry.is_group_control("C1", new_token));
  EXPECT_NE(registry.lock_call("C1")->lock, nullptr);
}

TEST(ControlRegistry, GroupMarkComesFromTheGroupInformation) {
  ControlRegistry registry;
  const auto one_to_one = registry.register_control(ControlRequest::make("C2", kBob, kBob));
  ASSERT_TRUE(one_to_one);
  EXPECT_FALSE(registry.is_group_control("C2", *one_to_one));
  EXPECT_EQ(registry.call_snapshot("C2", *one_to_one), std::nullopt) << "no call state without group information";
  EXPECT_FALSE(registry.is_group_control("unknown", *one_to_one));
}

TEST(ControlRegistry, SenderIsCreatorOnBareForms) {
  ControlRegistry registry;
  const ControlToken token = register_group(registry);
  EXPECT_TRUE(registry.sender_is_creator("C1", token, kCreator, kCreatorPhone)) << "another device of the creator";
  EXPECT_TRUE(registry.sender_is_creator("C1", token, kCreator, kCreator));
  EXPECT_FALSE(registry.sender_is_creator("C1", token, kCreator, kBobDevice)) << "another user";
  EXPECT_FALSE(registry.sender_is_creator("C1", token, kBob, kBobDevice)) << "the action names another creator";
  EXPECT_FALSE(registry.sender_is_creator("C1", token, kCreatorPhone, kCreatorPhone))
      << "the control's creator must equal the given one, device included";
}

TEST(ControlRegistry, ConnectedParticipantByJidOrAlternate) {
  ControlRegistry registry;
  const ControlToken token = register_group(registry);
  EXPECT_EQ(registry.connected_participant("C1", token, kCreator, kAliceDevice), kAliceLid);
  EXPECT_EQ(registry.connected_participant("C1", token, kCreator, kAlicePn.with_device(5)), kAliceLid)
      << "by the alternate JID, answered with the participant's own bare JID";
  EXPECT_EQ(registry.connected_participant("C1", token, kCreator, kBobDevice), std::nullopt) << "not connected";
  EXPECT_EQ(registry.connected_participant("C1", token, kBob, kAliceDevice), std::nullopt) << "other creator";
}

TEST(ControlRegistry, ConnectedDeviceMatchesUserServerAndDevice) {
  ControlRegistry registry;
  const ControlToken token = register_group(registry);
  EXPECT_EQ(registry.connected_device("C1", token, kCreator, kAliceDevice), kAliceDevice);
  EXPECT_EQ(registry.connected_device("C1", token, kCreator, kAliceDevice.with_device(3)), std::nullopt);
  EXPECT_EQ(registry.connected_device("C1", token, kCreator, kBobDevice), std::nullopt) << "invited only";
}

TEST(ControlRegistry, PeerCapabilitiesAreBounded) {
  ControlRegistry registry;
  const ControlToken token = register_group(registry);
  registry.set_peer_capability("C1", token, kBobDevice, CapabilityFlag::Absent);
  EXPECT_EQ(registry.peer_capability("C1", kBobDevice), std::nullopt) << "Absent records nothing";
  registry.set_peer_capability("C1", token, kBobDevice, CapabilityFlag::Clear);
  registry.set_peer_capability("C1", token, kBobDevice, CapabilityFlag::Set);
  EXPECT_EQ(registry.peer_capability("C1", kBobDevice), CapabilityFlag::Set) << "updated in place";
  for (std::uint16_t device = 10; device < 30; ++device) {
    registry.set_peer_capability("C1", token, kBob.with_device(device), CapabilityFlag::Clear);
  }
  EXPECT_EQ(registry.peer_capability("C1", kBob.with_device(16)), CapabilityFlag::Clear) << "the eighth";
  EXPECT_EQ(registry.peer_capability("C1", kBob.with_device(17)), std::nullopt) << "a ninth is not recorded";
  registry.set_peer_capability("C1", token, kBobDevice, CapabilityFlag::Clear);
  EXPECT_EQ(registry.peer_capability("C1", kBobDevice), CapabilityFlag::Clear) << "known devices still update";
  registry.set_peer_capability("C1", token + 1, kBob.with_device(10), CapabilityFlag::Set);
  EXPECT_EQ(registry.peer_capability("C1", kBob.with_device(10)), CapabilityFlag::Clear) << "wrong token";
}

TEST(ControlRegistry, SnapshotCarriesTheMedia) {
  ControlRegistry registry;
  const ControlToken token = register_group(registry);
  const auto snapshot = registry.call_snapshot("C1", token);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->media(), "video");
  EXPECT_EQ(snapshot->state.participants.size(), 2U);
  EXPECT_EQ(snapshot->state.participants[0].alternate_jid, kAlicePn.to_string());

  CallState state;
  state.media = "audio";
  EXPECT_TRUE(registry.set_call_state("C1", token, state));
  EXPECT_EQ(registry.call_snapshot("C1", token)->media(), "audio");
  EXPECT_FALSE(registry.set_call_state("C1", token + 1, state));
}

TEST(ControlRegistry, NetworkFedSizesAreBounded) {
  ControlRegistry registry;
  for (std::size_t i = 0; i < ControlRegistry::kMaxControls; ++i) {
    ASSERT_TRUE(registry.register_control(ControlRequest::make("call" + std::to_string(i), kBob, kBob)));
  }
  const auto refused = registry.register_control(ControlRequest::make("one too many", kBob, kBob));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "call-control registry is full (64 calls)");
  EXPECT_TRUE(registry.register_control(ControlRequest::make("call0", kBob, kBob))) << "replacing is not growing";
  EXPECT_TRUE(registry.remove("call1", registry.lock_call("call1")->token));
  EXPECT_TRUE(registry.register_control(ControlRequest::make("one too many", kBob, kBob)));

  ControlRegistry big;
  auto request = ControlRequest::make("G", kCreator, kCreator);
  request.group_info.emplace();
  for (std::size_t i = 0; i < ControlRegistry::kMaxParticipants + 10; ++i) {
    CallParticipant participant{"connected", make_jid(std::to_string(1000 + i)), std::nullopt, {}};
    for (std::uint16_t d = 0; d < ControlRegistry::kMaxDevicesPerParticipant + 5; ++d) {
      participant.devices.push_back(participant.jid.with_device(d));
    }
    request.group_info->participants.push_back(std::move(participant));
  }
  const auto token = big.register_control(std::move(request));
  ASSERT_TRUE(token);
  EXPECT_EQ(big.call_snapshot("G", *token)->state.participants.size(), ControlRegistry::kMaxParticipants);
  const Jid last_kept = make_jid(std::to_string(1000 + ControlRegistry::kMaxParticipants - 1));
  EXPECT_TRUE(big.connected_device("G", *token, kCreator, last_kept.with_device(ControlRegistry::kMaxDevicesPerParticipant - 1)));
  EXPECT_FALSE(big.connected_device("G", *token, kCreator, last_kept.with_device(ControlRegistry::kMaxDevicesPerParticipant)));
}

TEST(ControlRegistry, RetainedBytesAddUpTheCallStates) {
  ControlRegistry registry;
  EXPECT_EQ(registry.retained_bytes(), 0U);
  const ControlToken token = register_group(registry);
  const auto snapshot = registry.call_snapshot("C1", token);
  ASSERT_TRUE(snapshot);
  const std::uint64_t one = registry.retained_bytes();
  EXPECT_GE(one, sizeof(CallState) + 2 * sizeof(CallStateParticipant));
  register_group(registry, "C2");
  EXPECT_EQ(registry.retained_bytes(), 2 * one);
  EXPECT_TRUE(registry.remove("C1", token));
  EXPECT_FALSE(registry.remove("C1", token));
  EXPECT_EQ(registry.retained_bytes(), one);
}

}  // namespace
}  // namespace ferrule::ferrobase::voip_control
