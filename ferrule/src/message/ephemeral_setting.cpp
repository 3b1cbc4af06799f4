// ephemeral_setting.cpp - builds the disappearing-timer message.
#include "ferrule/src/message/ephemeral_setting.h"

#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message {

ferroschema::Message ephemeral_setting_message(std::uint32_t expiration_seconds, std::int64_t now_seconds) {
  ferroschema::Message message;
  auto* protocol = message.mutable_protocol_message();
  protocol->set_type(ferroschema::ProtocolMessage::EPHEMERAL_SETTING);
  protocol->set_ephemeral_expiration(expiration_seconds);
  protocol->set_ephemeral_setting_timestamp(now_seconds);
  // The protocol message carries one nested record present with no fields
  // of its own: the disappearing-mode record, which belongs to timer changes.
  static_cast<void>(protocol->mutable_disappearing_mode());
  return message;
}

}  // namespace ferrule::message
