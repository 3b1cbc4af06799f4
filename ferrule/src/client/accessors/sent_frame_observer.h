// sent_frame_observer.h - turns every frame the connection writes into a
// FrameSent event, for the subscribers that want sent-frame observations.
//
//   socket_options.observer = client->sent_frame_observer();   // per connection
//
// The socket keeps plaintexts for it only while a subscriber of the bus
// wants FrameSent. A subscriber that throws is contained here and logged
// ("A sent-frame observer panicked; the send pipeline is unaffected.",
// warn, ferrule::client); the frame's sending is never affected.
#ifndef FERRULE_SRC_CLIENT_ACCESSORS_SENT_FRAME_OBSERVER_H
#define FERRULE_SRC_CLIENT_ACCESSORS_SENT_FRAME_OBSERVER_H

#include <memory>

#include "ferrule/ferrobase/src/socket/noise_socket.h"

namespace ferrule::events {
class EventBus;
}  // namespace ferrule::events

namespace ferrule::client::accessors {

class ClientSentFrameObserver final : public ferrule::ferrobase::socket::SentFrameObserver {
 public:
  explicit ClientSentFrameObserver(std::shared_ptr<ferrule::events::EventBus> bus) : bus_(std::move(bus)) {}

  /// Whether a subscriber of the bus wants FrameSent.
  [[nodiscard]] bool is_enabled() const override;
  /// Publishes FrameSent with the frame's stanza id (empty when it has
  /// none or does not decode) and its size in bytes.
  void on_frame_sent(ferrule::ferrobase::binary::SharedBytes plaintext) override;

 private:
  std::shared_ptr<ferrule::events::EventBus> bus_;
};

}  // namespace ferrule::client::accessors

#endif  // FERRULE_SRC_CLIENT_ACCESSORS_SENT_FRAME_OBSERVER_H
