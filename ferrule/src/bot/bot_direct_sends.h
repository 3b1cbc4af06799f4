// bot_direct_sends.h - the decrypt side's identity follow-up of a bot's
// client: a contact whose changed identity the decryption accepted (or a
// send's new session replaced) is handled like a locally detected identity
// change: its companions are forgotten, the own trusted-contact token is
// issued to it again and IdentityChange is published. Installed before the
// client first decrypts.
//
//   install_direct_send_hooks(client);
#ifndef FERRULE_SRC_BOT_BOT_DIRECT_SENDS_H
#define FERRULE_SRC_BOT_BOT_DIRECT_SENDS_H

#include <memory>

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::bot {

/// Installs the client's decrypt hooks (the defaults with this follow-up)
/// unless a set is installed; whether this set is now in force.
bool install_direct_send_hooks(const std::shared_ptr<ferrule::client::Client>& client);

}  // namespace ferrule::bot

#endif  // FERRULE_SRC_BOT_BOT_DIRECT_SENDS_H
