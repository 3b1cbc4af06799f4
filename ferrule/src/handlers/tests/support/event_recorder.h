// event_recorder.h - a subscriber that keeps every client event it is
// given, for the handlers' tests.
#ifndef FERRULE_SRC_HANDLERS_TESTS_SUPPORT_EVENT_RECORDER_H
#define FERRULE_SRC_HANDLERS_TESTS_SUPPORT_EVENT_RECORDER_H

#include <mutex>
#include <vector>

#include "ferrule/src/events/client_event_handler.h"

namespace ferrule::handlers::test {

class EventRecorder final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const std::lock_guard hold(lock_);
    events_.push_back(std::move(event));
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::all();
  }

  /// Every event of type T, in order.
  template <class T>
  [[nodiscard]] std::vector<T> all() const {
    const std::lock_guard hold(lock_);
    std::vector<T> found;
    for (const auto& event : events_) {
      if (const auto* typed = std::get_if<T>(event.get())) found.push_back(*typed);
    }
    return found;
  }
  /// The number of events other than those of the listed types.
  template <class... Ignored>
  [[nodiscard]] std::size_t count_except() const {
    const std::lock_guard hold(lock_);
    std::size_t count = 0;
    for (const auto& event : events_) {
      if (!(std::holds_alternative<Ignored>(*event) || ...)) ++count;
    }
    return count;
  }
  [[nodiscard]] std::size_t size() const {
    const std::lock_guard hold(lock_);
    return events_.size();
  }

 private:
  mutable std::mutex lock_;
  std::vector<ferrule::events::SharedClientEvent> events_;
};

}  // namespace ferrule::handlers::test

#endif  // FERRULE_SRC_HANDLERS_TESTS_SUPPORT_EVENT_RECORDER_H
