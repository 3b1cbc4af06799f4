#include "ferrule/src/client/core/own_user.h"

namespace ferrule::client::core {

bool is_own_user(std::string_view user, const std::optional<ferrule::ferrobase::binary::Jid>& own_pn,
                 const std::optional<ferrule::ferrobase::binary::Jid>& own_lid) {
  if (own_pn && own_pn->user.view() == user) return true;
  return own_lid && own_lid->user.view() == user;
}

}  // namespace ferrule::client::core
