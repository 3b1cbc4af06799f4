#include "ferrule/ferrobase/src/voip_control/control_registry.h"

#include <algorithm>

#include "ferrule/ferrobase/support/async_lock.h"

namespace ferrule::ferrobase::voip_control {

using binary::Jid;

namespace {

constexpr std::string_view kConnected = "connected";

bool is_connected(const CallParticipant& participant) { return participant.state == kConnected; }

bool same_device(const Jid& a, const Jid& b) { return a.user == b.user && a.server == b.server && a.device == b.device; }

/// The group information with its lists cut to the registry's bounds.
GroupCallInfo bounded(GroupCallInfo info) {
  if (info.participants.size() > ControlRegistry::kMaxParticipants) {
    info.participants.resize(ControlRegistry::kMaxParticipants);
  }
  for (auto& participant : info.participants) {
    if (participant.devices.size() > ControlRegistry::kMaxDevicesPerParticipant) {
      participant.devices.resize(ControlRegistry::kMaxDevicesPerParticipant);
    }
  }
  return info;
}

CallState state_of(const ControlRequest& request, const GroupCallInfo& info) {
  CallState state;
  state.call_id = request.call_id;
  state.creator = request.creator.to_string();
  state.media = info.media;
  state.participants.reserve(info.participants.size());
  for (const auto& participant : info.participants) {
    CallStateParticipant entry;
    entry.jid = participant.jid.to_string();
    entry.state = participant.state;
    if (participant.alternate_jid) entry.alternate_jid = participant.alternate_jid->to_string();
    state.participants.push_back(std::move(entry));
  }
  return state;
}

}  // namespace

struct ControlRegistry::Control {
  ControlToken token = 0;
  Jid creator;
  bool is_group = false;
  std::shared_ptr<support::AsyncMutex> lock = std::make_shared<support::AsyncMutex>();
  std::vector<CallParticipant> participants;
  std::vector<std::pair<Jid, CapabilityFlag>> capabilities;
  std::optional<CallState> state;
  ControlRequest request;
};

ControlRequest ControlRequest::make(std::string_view call_id, Jid from, Jid creator) {
  ControlRequest request;
  request.call_id = std::string(call_id);
  request.from = std::move(from);
  request.creator = std::move(creator);
  return request;
}

std::string RegistryFull::message() const {
  return "call-control registry is full (" + std::to_string(limit) + " calls)";
}

ControlRegistry::ControlRegistry() = default;
ControlRegistry::~ControlRegistry() = default;

std::expected<ControlToken, RegistryFull> ControlRegistry::register_control(ControlRequest request) {
  auto control = std::make_unique<Control>();
  control->creator = request.creator;
  if (request.group_info) {
    request.group_info = bounded(std::move(*request.group_info));
    control->is_group = true;
    control->participants = request.group_info->participants;
    control->state = state_of(request, *request.group_info);
  }

  const std::lock_guard guard(mutex_);
  const auto existing = controls_.find(request.call_id);
  if (existing == controls_.end() && controls_.size() >= kMaxControls) return std::unexpected(RegistryFull{kMaxControls});
  control->token = next_token_++;
  const ControlToken token = control->token;
  std::string key = request.call_id;
  control->request = std::move(request);
  if (existing != controls_.end()) {
    existing->second = std::move(control);
  } else {
    controls_.emplace(std::move(key), std::move(control));
  }
  return token;
}

bool ControlRegistry::remove(std::string_view call_id, ControlToken token) {
  const std::lock_guard guard(mutex_);
  if (find_locked(call_id, token) == nullptr) return false;
  controls_.erase(std::string(call_id));
  return true;
}

std::size_t ControlRegistry::size() const {
  const std::lock_guard guard(mutex_);
  return controls_.size();
}

const ControlRegistry::Control* ControlRegistry::find_locked(std::string_view call_id, ControlToken token) const {
  const auto it = controls_.find(std::string(call_id));
  if (it == controls_.end() || it->second->token != token) return nullptr;
  return it->second.get();
}

ControlRegistry::Control* ControlRegistry::find_locked(std::string_view call_id, ControlToken token) {
  return const_cast<Control*>(std::as_const(*this).find_locked(call_id, token));
}

std::optional<CallLock> ControlRegistry::lock_call(std::string_view call_id) const {
  const std::lock_guard guard(mutex_);
  const auto it = controls_.find(std::string(call_id));
  if (it == controls_.end()) return std::nullopt;
  return CallLock{it->second->token, it->second->lock};
}

bool ControlRegistry::is_group_control(std::string_view call_id, ControlToken token) const {
  const std::lock_guard guard(mutex_);
  const Control* control = find_locked(call_id, token);
  return control != nullptr && control->is_group;
}

bool ControlRegistry::sender_is_creator(std::string_view call_id, ControlToken token, const Jid& creator,
                                        const Jid& sender) const {
  const std::lock_guard guard(mutex_);
  const Control* control = find_locked(call_id, token);
  if (control == nullptr || control->creator != creator) return false;
  return sender.to_bare() == creator.to_bare();
}

std::optional<Jid> ControlRegistry::connected_participant(std::string_view call_id, ControlToken token,
                                                          const Jid& creator, const Jid& sender) const {
  const Jid bare_sender = sender.to_bare();
  const std::lock_guard guard(mutex_);
  const Control* control = find_locked(call_id, token);
  if (control == nullptr || control->creator != creator) return std::nullopt;
  for (const auto& participant : control->participants) {
    if (!is_connected(participant)) continue;
    const bool by_jid = participant.jid.to_bare() == bare_sender;
    const bool by_alternate = participant.alternate_jid && participant.alternate_jid->to_bare() == bare_sender;
    if (by_jid || by_alternate) return participant.jid.to_bare();
  }
  return std::nullopt;
}

std::optional<Jid> ControlRegistry::connected_device(std::string_view call_id, ControlToken token,
                                                     const Jid& creator, const Jid& jid) const {
  const std::lock_guard guard(mutex_);
  const Control* control = find_locked(call_id, token);
  if (control == nullptr || control->creator != creator) return std::nullopt;
  for (const auto& participant : control->participants) {
    if (!is_connected(participant)) continue;
    for (const auto& device : participant.devices) {
      if (same_device(device, jid)) return device;
    }
  }
  return std::nullopt;
}

void ControlRegistry::set_peer_capability(std::string_view call_id, ControlToken token, const Jid& device,
                                          CapabilityFlag flag) {
  if (flag == CapabilityFlag::Absent) return;
  const std::lock_guard guard(mutex_);
  Control* control = find_locked(call_id, token);
  if (control == nullptr) return;
  auto& entries = control->capabilities;
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == device; });
  if (it != entries.end()) {
    it->second = flag;
    return;
  }
  if (entries.size() < kMaxPeerCapabilities) entries.emplace_back(device, flag);
}

std::optional<CapabilityFlag> ControlRegistry::peer_capability(std::string_view call_id, const Jid& device) const {
  const std::lock_guard guard(mutex_);
  const auto it = controls_.find(std::string(call_id));
  if (it == controls_.end()) return std::nullopt;
  for (const auto& [jid, flag] : it->second->capabilities) {
    if (jid == device) return flag;
  }
  return std::nullopt;
}

std::optional<CallSnapshot> ControlRegistry::call_snapshot(std::string_view call_id, ControlToken token) const {
  const std::lock_guard guard(mutex_);
  const Control* control = find_locked(call_id, token);
  if (control == nullptr || !control->state) return std::nullopt;
  return CallSnapshot{*control->state};
}

bool ControlRegistry::set_call_state(std::string_view call_id, ControlToken token, CallState state) {
  const std::lock_guard guard(mutex_);
  Control* control = find_locked(call_id, token);
  if (control == nullptr) return false;
  control->state = std::move(state);
  return true;
}

std::uint64_t ControlRegistry::retained_bytes() const {
  const std::lock_guard guard(mutex_);
  std::uint64_t bytes = 0;
  for (const auto& [call_id, control] : controls_) {
    if (control->state) bytes += CallState::retained_bytes(*control->state);
  }
  return bytes;
}

}  // namespace ferrule::ferrobase::voip_control
