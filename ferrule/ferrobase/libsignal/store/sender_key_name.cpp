#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"

namespace ferrule::ferrobase::libsignal::store {

SenderKeyName SenderKeyName::from_address(const binary::Jid& group, const core::ProtocolAddress& sender) {
  return SenderKeyName(group.to_string(), sender.text());
}

SenderKeyName SenderKeyName::for_sender_jid(const binary::Jid& group, const binary::Jid& sender) {
  // The address of a JID is its Signal name with device id 0.
  return from_address(group, protocol::with_jid(sender));
}

}  // namespace ferrule::ferrobase::libsignal::store
