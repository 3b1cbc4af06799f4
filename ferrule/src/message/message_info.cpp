#include "ferrule/src/message/message_info.h"

namespace ferrule::message {

bool MessageInfo::is_expired_status(std::chrono::system_clock::time_point now) const noexcept {
  if (!is_status_broadcast(source.chat)) return false;
  // Older than the lifetime, strictly; written as a comparison with a
  // shifted `now` so that a wild timestamp from the network cannot overflow
  // the subtraction.
  return timestamp < now - kStatusLifetime;
}

}  // namespace ferrule::message
