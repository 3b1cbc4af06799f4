// client_state.cpp - the connection-state event of the client: fired on
// every connection change and replaced by a fresh one, so each wait sees the
// next change.
#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::client {

using ferrule::ferrobase::runtime::Event;

Event& Client::connection_state_event() {
  const std::lock_guard lock(state_event_lock_);
  if (!state_event_) state_event_ = std::make_shared<Event>(runtime_->executor());
  return *state_event_;
}

void Client::notify_connection_state() {
  std::shared_ptr<Event> fired;
  {
    const std::lock_guard lock(state_event_lock_);
    if (!state_event_) return;  // nobody has waited yet
    fired = std::exchange(state_event_, std::make_shared<Event>(runtime_->executor()));
    // A caller that took a reference just before this change still holds a
    // live event: the retired ones stay for a few more changes.
    retired_state_events_[next_retired_] = fired;
    next_retired_ = (next_retired_ + 1) % kRetiredStateEvents;
  }
  fired->fire();
}

}  // namespace ferrule::client
