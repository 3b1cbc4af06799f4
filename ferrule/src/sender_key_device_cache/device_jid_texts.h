// device_jid_texts.h - the text forms of a list of device JIDs, in order,
// optionally without the account's own devices, produced one at a time
// (the sender-key tracking writes its rows from them without building a
// second list).
//
//   DeviceJidTexts texts(devices, kSkipOwnDevices, own_pn_user, own_lid_user);
//   while (auto text = texts.next()) rows.push_back({std::move(*text), 1});
//
// The sequence reads the caller's list and user texts in place: they must
// outlive it.
#ifndef FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_DEVICE_JID_TEXTS_H
#define FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_DEVICE_JID_TEXTS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::sender_key_device_cache {

/// The flag value that leaves the own account's devices out; every other
/// value keeps them.
inline constexpr std::uint8_t kSkipOwnDevices = 1;

class DeviceJidTexts {
 public:
  /// With `skip_own` == kSkipOwnDevices, every JID whose user text equals the
  /// own phone-number user or the own LID user (whichever is known; server,
  /// agent and device not compared) is passed over.
  DeviceJidTexts(std::span<const ferrule::ferrobase::binary::Jid> jids, std::uint8_t skip_own,
                 std::optional<std::string_view> own_pn_user,
                 std::optional<std::string_view> own_lid_user) noexcept
      : position_(jids.begin()),
        end_(jids.end()),
        skip_own_(skip_own),
        own_pn_user_(own_pn_user),
        own_lid_user_(own_lid_user) {}

  /// The next JID's text form, or none at the end of the list.
  [[nodiscard]] std::optional<std::string> next();

 private:
  [[nodiscard]] bool is_own(const ferrule::ferrobase::binary::Jid& jid) const noexcept;

  std::span<const ferrule::ferrobase::binary::Jid>::iterator position_;
  std::span<const ferrule::ferrobase::binary::Jid>::iterator end_;
  std::uint8_t skip_own_;
  std::optional<std::string_view> own_pn_user_;
  std::optional<std::string_view> own_lid_user_;
};

}  // namespace ferrule::sender_key_device_cache

#endif  // FERRULE_SRC_SENDER_KEY_DEVICE_CACHE_DEVICE_JID_TEXTS_H
