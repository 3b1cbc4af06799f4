// usync_answers.h - what the service answers about its peers: their device
// lists with the signed key-index list (usync queries of the devices
// protocol) and their pre-key bundles (pre-key fetches).
//
//   rules.when(Match::iq("get").attr("xmlns", "usync"), Script().reply(usync_responder(directory)));
//
// Both answers take the request as the client sent it and never fail: a
// user or device the directory does not know is answered with an error
// entry of its own, as the service does.
#ifndef TESTKIT_LOCALSERVICE_USYNC_ANSWERS_H
#define TESTKIT_LOCALSERVICE_USYNC_ANSWERS_H

#include <memory>
#include <optional>

#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/stanza_script.h"

namespace testkit::localservice {

/// The result of a usync query: one <user> per user of its <list>, with
/// <devices><device-list hash><device id key-index/>...</device-list>
/// <key-index-list ts>signed list</key-index-list></devices> for a peer and
/// <devices><error code="404"/></devices> for anyone else.
[[nodiscard]] Node usync_answer(const Node& query, const PeerDirectory& directory);

/// The result of a pre-key fetch: one <user jid> per <user> of its <key>
/// with the device's registration, identity, one-time pre-key (while the
/// directory hands them out and the device has one left), signed pre-key
/// and, for a companion, its signed identity; <error code="404"/> for a
/// device the directory does not know.
[[nodiscard]] Node pre_key_answer(const Node& query, PeerDirectory& directory);

/// The JID a <user> (or any node) names in its "jid" attribute.
[[nodiscard]] std::optional<Jid> jid_attr(const Node& node, std::string_view key);

/// Responders for the rules; they share the directory.
[[nodiscard]] Responder usync_responder(std::shared_ptr<PeerDirectory> directory);
[[nodiscard]] Responder pre_key_responder(std::shared_ptr<PeerDirectory> directory);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_USYNC_ANSWERS_H
