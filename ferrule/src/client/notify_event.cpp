// notify_event.cpp - the notify-all event: a fresh one-time event per round.
#include "ferrule/src/client/notify_event.h"

#include <utility>

#include <boost/asio/any_io_executor.hpp>

namespace ferrule::client {

using ferrule::ferrobase::runtime::Event;

NotifyEvent::NotifyEvent(asio::any_io_executor executor) : executor_(std::move(executor)) {}

std::shared_ptr<Event> NotifyEvent::listen() {
  const std::lock_guard lock(mutex_);
  if (!current_) current_ = std::make_shared<Event>(executor_);
  return current_;
}

void NotifyEvent::notify_all() {
  std::shared_ptr<Event> fired;
  {
    const std::lock_guard lock(mutex_);
    fired = std::move(current_);  // the next listen() makes a fresh one
  }
  if (fired) fired->fire();  // woken outside the lock
}

}  // namespace ferrule::client
