#include "ferrule/src/sender_key_device_cache/device_jid_texts.h"

namespace ferrule::sender_key_device_cache {

bool DeviceJidTexts::is_own(const ferrule::ferrobase::binary::Jid& jid) const noexcept {
  const std::string_view user = jid.user.view();
  return (own_pn_user_ && user == *own_pn_user_) || (own_lid_user_ && user == *own_lid_user_);
}

std::optional<std::string> DeviceJidTexts::next() {
  if (skip_own_ == kSkipOwnDevices) {
    while (position_ != end_ && is_own(*position_)) ++position_;
  }
  if (position_ == end_) return std::nullopt;
  return (position_++)->to_string();
}

}  // namespace ferrule::sender_key_device_cache
