// ephemeral_setting.h - the message that sets a one-to-one chat's
// disappearing-message timer.
//
//   const auto now_s = std::max<std::int64_t>(0, now_millis / 1000);
//   auto message = ephemeral_setting_message(604800, now_s);   // one week
#ifndef FERRULE_SRC_MESSAGE_EPHEMERAL_SETTING_H
#define FERRULE_SRC_MESSAGE_EPHEMERAL_SETTING_H

#include <cstdint>

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message {

/// A Message whose only content is a protocol message of type
/// EPHEMERAL_SETTING carrying `expiration_seconds` (0 turns the timer off)
/// and `now_seconds` as the setting's time; its disappearing-mode record is
/// present and empty, every other field absent.
[[nodiscard]] ferroschema::Message ephemeral_setting_message(std::uint32_t expiration_seconds,
                                                             std::int64_t now_seconds);

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_EPHEMERAL_SETTING_H
