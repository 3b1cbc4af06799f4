// sender_key_name.h - the name of one (group, sender) sender-key record:
// "group:sender", with the separator position kept so that a group id or
// sender containing ':' still splits correctly.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_STORE_SENDER_KEY_NAME_H
#define FERRULE_FERROBASE_LIBSIGNAL_STORE_SENDER_KEY_NAME_H

#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/libsignal/core/protocol_address.h"

namespace ferrule::ferrobase::libsignal::store {

class SenderKeyName {
 public:
  SenderKeyName(std::string_view group_id, std::string_view sender)
      : text_(std::string(group_id) + ":" + std::string(sender)), separator_(group_id.size()) {}

  /// The name of `group`'s sender key of the device at `sender`: the
  /// group's JID text, ":", and the address text (name, ".", device id).
  [[nodiscard]] static SenderKeyName from_address(const binary::Jid& group, const core::ProtocolAddress& sender);
  /// The same name built from the sending device's JID: its Signal name
  /// (user, ":device" unless 0, "@", the user server under its legacy
  /// domain; never the agent) and ".0". Equal to from_address of the
  /// address built from that JID.
  [[nodiscard]] static SenderKeyName for_sender_jid(const binary::Jid& group, const binary::Jid& sender);

  [[nodiscard]] std::string_view group_id() const noexcept { return std::string_view(text_).substr(0, separator_); }
  [[nodiscard]] std::string_view sender() const noexcept { return std::string_view(text_).substr(separator_ + 1); }
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
  std::size_t separator_;
};

}  // namespace ferrule::ferrobase::libsignal::store

#endif  // FERRULE_FERROBASE_LIBSIGNAL_STORE_SENDER_KEY_NAME_H
