// identity_change.h - a contact's identity key changed: announced by the
// server (an "encrypt" notification with an "identity" child) or met
// locally by the session, receive or send paths.
//
//   co_await identity::handle_identity_change(client, stanza);
//   client->runtime()->spawn(identity::handle_local_identity_change(client, jid), "identity change");
//
// Both forget the contact's companion devices (their sessions, the cached
// and stored device list) and publish IdentityChange. The announced form
// also resets the Signal sessions and identities held for the contact's
// addresses (only when one was held), drops the own status sender keys and
// re-establishes a session in the background.
//
// Only a primary device of another account counts: the own account is
// recognised by its full address (user and server, phone number or LID),
// never by the user digits alone.
#ifndef FERRULE_SRC_HANDLERS_NOTIFICATION_IDENTITY_IDENTITY_CHANGE_H
#define FERRULE_SRC_HANDLERS_NOTIFICATION_IDENTITY_IDENTITY_CHANGE_H

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/handlers/router/stanza_handler.h"

namespace ferrule::handlers::notification::identity {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;

/// The work after an identity change that belongs to other parts of the
/// client; each runs as a background task and may be left empty.
struct IdentityFollowUps {
  /// Re-issues the trusted-contact token to the contact.
  std::function<Task<void>(std::shared_ptr<ferrule::client::Client>, Jid)> reissue_tc_token;
  /// Makes sure a session with the contact exists again (after the offline
  /// delivery); the error's text is logged.
  std::function<Task<std::expected<void, std::string>>(std::shared_ptr<ferrule::client::Client>, Jid)>
      reestablish_session;
};

/// Handles the identity-change form of an "encrypt" notification; never
/// fails (failures are logged).
[[nodiscard]] Task<void> handle_identity_change(std::shared_ptr<ferrule::client::Client> client,
                                                ferrule::handlers::router::NodePtr node,
                                                IdentityFollowUps follow_ups = {});

/// The same change detected locally for `jid` (device 0 only, never the
/// own account): companions forgotten, token re-issued unless `jid` is a
/// special account, IdentityChange published as detected locally.
[[nodiscard]] Task<void> handle_local_identity_change(std::shared_ptr<ferrule::client::Client> client, Jid jid,
                                                      IdentityFollowUps follow_ups = {});

}  // namespace ferrule::handlers::notification::identity

#endif  // FERRULE_SRC_HANDLERS_NOTIFICATION_IDENTITY_IDENTITY_CHANGE_H
