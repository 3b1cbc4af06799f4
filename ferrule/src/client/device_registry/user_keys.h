// user_keys.h - the registry keys of a user: both identities, LID first,
// when the LID-PN cache knows the pair; the user alone otherwise. The
// lookups read the LID-PN cache only, never the store.
#ifndef FERRULE_SRC_CLIENT_DEVICE_REGISTRY_USER_KEYS_H
#define FERRULE_SRC_CLIENT_DEVICE_REGISTRY_USER_KEYS_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/lid_pn_cache.h"
#include "ferrule/src/client/device_registry/device_user_key.h"

namespace ferrule::client::device_registry {

/// The LID user text recorded for a phone-number user text, or none.
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::string>> lid_for_phone(
    std::shared_ptr<cache::LidPnCache> lid_pn, std::string pn);
/// The phone-number user text recorded for a LID user text, or none.
[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<std::string>> phone_for_lid(
    std::shared_ptr<cache::LidPnCache> lid_pn, std::string lid);

/// By the JID's server: a phone-number user with its LID, a LID user with
/// its phone number, or the user alone; any other server is looked up as
/// user_key_for_user does.
[[nodiscard]] ferrule::ferrobase::support::Task<DeviceUserKey> user_key_for_jid(
    std::shared_ptr<cache::LidPnCache> lid_pn, ferrule::ferrobase::binary::Jid jid);
/// For a text of unknown kind: first as a LID, then as a phone number.
[[nodiscard]] ferrule::ferrobase::support::Task<DeviceUserKey> user_key_for_user(
    std::shared_ptr<cache::LidPnCache> lid_pn, std::string user);

/// The key texts in lookup order: the LID, then the phone number; or the
/// single user.
[[nodiscard]] std::vector<std::string> key_texts(const DeviceUserKey& key);

}  // namespace ferrule::client::device_registry

#endif  // FERRULE_SRC_CLIENT_DEVICE_REGISTRY_USER_KEYS_H
