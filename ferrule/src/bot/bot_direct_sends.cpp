// bot_direct_sends.cpp - the identity follow-up of the decrypt hooks.
#include "ferrule/src/bot/bot_direct_sends.h"

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ferrule/src/client/client.h"
#include "ferrule/src/handlers/notification/identity/identity_change.h"
#include "ferrule/src/message/receive/decrypt/decrypt_hooks.h"
#include "ferrule/src/send/tctoken/tctoken_lifecycle.h"

namespace ferrule::bot {

bool install_direct_send_hooks(const std::shared_ptr<ferrule::client::Client>& client) {
  namespace decrypt = ferrule::message::receive::decrypt;
  namespace identity = ferrule::handlers::notification::identity;
  if (!client) return false;
  if (client->receive_decrypt_slot()) return false;
  auto hooks = decrypt::default_decrypt_hooks(client);
  hooks->identity_changed = [](decrypt::ClientPtr c, decrypt::Jid device) {
    if (!c || !c->runtime()) return;
    identity::IdentityFollowUps follow_ups;
    follow_ups.reissue_tc_token = [](std::shared_ptr<ferrule::client::Client> owner, decrypt::Jid jid) {
      return ferrule::send::tctoken::reissue_after_identity_change(std::move(owner), std::move(jid));
    };
    c->runtime()->spawn(identity::handle_local_identity_change(c, std::move(device), std::move(follow_ups)),
                        "local identity change");
  };
  std::shared_ptr<const decrypt::DecryptHooks> installed = hooks;
  return decrypt::install_decrypt_hooks(client, installed) == installed;
}

}  // namespace ferrule::bot
