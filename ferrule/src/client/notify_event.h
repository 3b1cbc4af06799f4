// notify_event.h - an event that wakes all its current listeners each time
// it is notified (the client's state_changed, pause_changed,
// connected_changed and socket_ready).
//
//   const auto listener = client->state_changed().listen();   // register first,
//   if (!client->is_paused()) return;                         // then read the flag,
//   co_await listener->wait();                                // then wait
//
// A listener is the one-time Event current at listen(): notify_all() fires it
// and puts a fresh one in its place, so a listener registered before a
// notification never misses it, and one registered after waits for the next.
#ifndef FERRULE_SRC_CLIENT_NOTIFY_EVENT_H
#define FERRULE_SRC_CLIENT_NOTIFY_EVENT_H

#include <memory>
#include <mutex>

#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::client {

/// Thread-safe; the lock is held only to swap the current event.
class NotifyEvent {
 public:
  explicit NotifyEvent(asio::any_io_executor executor);

  /// The event that the next notify_all() fires. Keep it for the wait.
  [[nodiscard]] std::shared_ptr<ferrule::ferrobase::runtime::Event> listen();
  /// Wakes every listener registered so far.
  void notify_all();

 private:
  asio::any_io_executor executor_;
  std::mutex mutex_;
  std::shared_ptr<ferrule::ferrobase::runtime::Event> current_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_NOTIFY_EVENT_H
