// own_user.h - whether a user text is the account's own user (its phone
// number user, or its LID user once the client knows it).
#ifndef FERRULE_SRC_CLIENT_CORE_OWN_USER_H
#define FERRULE_SRC_CLIENT_CORE_OWN_USER_H

#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::client::core {

/// True when `user` equals, byte for byte, the user part of `own_pn` or,
/// when the client knows its own LID, the user part of `own_lid`. An
/// account without a phone-number JID (not yet paired) owns no user.
[[nodiscard]] bool is_own_user(std::string_view user,
                               const std::optional<ferrule::ferrobase::binary::Jid>& own_pn,
                               const std::optional<ferrule::ferrobase::binary::Jid>& own_lid);

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_OWN_USER_H
