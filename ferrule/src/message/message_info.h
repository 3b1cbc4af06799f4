// message_info.h - the record of one received message: its source, id,
// time and the sender's push name.
#ifndef FERRULE_SRC_MESSAGE_MESSAGE_INFO_H
#define FERRULE_SRC_MESSAGE_MESSAGE_INFO_H

#include <chrono>
#include <string>

#include "ferrule/src/message/message_source.h"

namespace ferrule::message {

/// How long a status update stays visible.
inline constexpr std::chrono::seconds kStatusLifetime{86'400};

/// What the client knows about a received message besides its content.
struct MessageInfo {
  MessageSource source;
  std::string id;
  /// The time the message was sent, as the stanza says.
  std::chrono::system_clock::time_point timestamp;
  std::string push_name;

  /// True for a status update (status broadcast chat) older than a day at
  /// `now`: more than 86,400 s, so exactly one day is still current. Any
  /// other chat is never expired. `now` comes from the client's clock.
  [[nodiscard]] bool is_expired_status(std::chrono::system_clock::time_point now) const noexcept;
};

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_MESSAGE_INFO_H
