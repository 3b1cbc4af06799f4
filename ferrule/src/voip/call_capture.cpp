// call_capture.cpp - the admission and de-duplication of captured call
// signalling.
#include "ferrule/src/voip/call_capture.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace ferrule::voip {

namespace {

bool cc_same_bare(const Jid& a, const Jid& b) { return a.to_bare() == b.to_bare(); }

/// Whether the captures of call `id` already hold an `Item` for which
/// `same` is true (a capture at least as new as the one offered).
template <class Item, class Entries, class Same>
bool already_kept(const Entries& entries, const std::string& id, Same same) {
  const auto found = entries.find(id);
  if (found == entries.end()) return false;
  return std::ranges::any_of(found->second, [&](const auto& item) {
    const auto* kept = std::get_if<Item>(&item);
    return kept != nullptr && same(*kept);
  });
}

}  // namespace

void CallCaptureStore::configure(std::optional<CaptureConfig> config) {
  const std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

void CallCaptureStore::set_call_filter(std::optional<std::string> call_id) {
  const std::lock_guard lock(mutex_);
  call_filter_ = std::move(call_id);
}

void CallCaptureStore::exclude_call(std::string call_id) {
  const std::lock_guard lock(mutex_);
  excluded_.insert(std::move(call_id));
}

bool CallCaptureStore::admits_locked(std::string_view call_id, const Jid& jid_a, const Jid& jid_b) const {
  if (call_id.empty() || !config_) return false;
  if (call_filter_ && *call_filter_ != call_id) return false;
  if (!cc_same_bare(jid_a, jid_b)) return false;
  return excluded_.find(call_id) == excluded_.end();
}

bool CallCaptureStore::accepts(std::string_view call_id, const Jid& jid_a, const Jid& jid_b) const {
  const std::lock_guard lock(mutex_);
  return admits_locked(call_id, jid_a, jid_b);
}

bool CallCaptureStore::fits_locked(const std::string& call_id, std::uint64_t size) {
  const auto found = entries_.find(call_id);
  const bool new_call = found == entries_.end();
  const bool fits = (!new_call || entries_.size() < config_->max_calls) &&
                    (new_call || found->second.size() < config_->max_items_per_call) &&
                    size <= config_->max_bytes && bytes_ <= config_->max_bytes - size;
  if (!fits) refused_.insert(call_id);
  return fits;
}

CaptureOutcome CallCaptureStore::append_locked(const std::string& call_id, CapturedItem item, std::uint64_t size) {
  if (!fits_locked(call_id, size)) return CaptureOutcome::Refused;
  entries_[call_id].push_back(std::move(item));
  bytes_ += size;
  return CaptureOutcome::Captured;
}

CaptureOutcome CallCaptureStore::add_snapshot(const CallState& state, std::uint64_t version, const Jid& state_jid,
                                              const Jid& jid) {
  const std::lock_guard lock(mutex_);
  if (!admits_locked(state.call_id, state_jid, jid)) return CaptureOutcome::NotCaptured;
  if (refused_.contains(state.call_id)) return CaptureOutcome::Refused;
  if (already_kept<CapturedSnapshot>(entries_, state.call_id,
                                     [&](const CapturedSnapshot& kept) { return kept.version >= version; })) {
    return CaptureOutcome::Captured;
  }
  const auto size = CallState::retained_bytes(state) + kSnapshotOverhead;
  return append_locked(state.call_id, CapturedSnapshot{state, version}, size);
}

CaptureOutcome CallCaptureStore::add_payload(std::string_view call_id, const Jid& jid_a, const Jid& jid_b,
                                             std::uint32_t number, std::vector<std::uint8_t> bytes) {
  const std::lock_guard lock(mutex_);
  if (!admits_locked(call_id, jid_a, jid_b)) return CaptureOutcome::NotCaptured;
  const std::string id(call_id);
  if (refused_.contains(id)) return CaptureOutcome::Refused;
  const auto bare_a = jid_a.to_bare();
  const auto bare_b = jid_b.to_bare();
  if (already_kept<CapturedPayload>(entries_, id, [&](const CapturedPayload& kept) {
        return kept.jid_a == bare_a && kept.jid_b == bare_b && kept.number >= number;
      })) {
    return CaptureOutcome::Captured;
  }
  const auto size = static_cast<std::uint64_t>(bytes.size());
  return append_locked(id, CapturedPayload{bare_a, bare_b, number, std::move(bytes)}, size);
}

CaptureOutcome CallCaptureStore::add_marker(std::string_view call_id, const Jid& jid_a, const Jid& jid_b) {
  const std::lock_guard lock(mutex_);
  if (!admits_locked(call_id, jid_a, jid_b)) return CaptureOutcome::NotCaptured;
  const std::string id(call_id);
  if (refused_.contains(id)) return CaptureOutcome::Refused;
  const auto bare_a = jid_a.to_bare();
  const auto bare_b = jid_b.to_bare();
  if (already_kept<CapturedMarker>(entries_, id, [&](const CapturedMarker& kept) {
        return kept.jid_a == bare_a && kept.jid_b == bare_b;
      })) {
    return CaptureOutcome::Captured;
  }
  return append_locked(id, CapturedMarker{bare_a, bare_b}, 0);
}

CaptureOutcome CallCaptureStore::add_action(const CallActionRecord& action, const Jid& jid) {
  const std::lock_guard lock(mutex_);
  if (!admits_locked(action.call_id, action.jid, jid)) return CaptureOutcome::NotCaptured;
  if (refused_.contains(action.call_id)) return CaptureOutcome::Refused;
  return append_locked(action.call_id, action, action.retained_bytes);
}

std::vector<CapturedItem> CallCaptureStore::items(std::string_view call_id) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(call_id);
  return found == entries_.end() ? std::vector<CapturedItem>{} : found->second;
}

std::uint64_t CallCaptureStore::kept_bytes() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace ferrule::voip
