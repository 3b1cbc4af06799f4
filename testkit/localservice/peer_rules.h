// peer_rules.h - the peers at work in the local service: they answer
// device-list queries and pre-key fetches for their accounts, read the
// client's messages to them (pairwise and sender-key), acknowledge them
// with delivery receipts, and write to the client.
//
//   auto peers = std::make_shared<PeerDirectory>();
//   auto& alice = peers->add(PeerAccount::create(keys, 15550001111, {.devices = {0, 2}}));
//   auto mailroom = std::make_shared<PeerMailroom>(peers, service->journal());
//   install_peer_rules(*service, mailroom);
//   mailroom->on_text([](const PeerText& text) { ... return replies; });
//
// What a peer cannot read is recorded in the journal as PeerRefused, with
// the reason; what it reads as PeerRead ("<peer> read <kind> from <client>:
// <text>"). A client bug shows up as a failed wait for PeerRead, with the
// refusal in the journal listing, never as a hang.
#ifndef TESTKIT_LOCALSERVICE_PEER_RULES_H
#define TESTKIT_LOCALSERVICE_PEER_RULES_H

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testkit/localservice/journal.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/stanza_script.h"

namespace testkit::localservice {

class LocalService;

/// A text a peer device read from the client.
struct PeerText {
  /// The peer device that read it.
  Jid peer;
  /// The client device that sent it.
  Jid sender;
  /// The group it was sent to, if any.
  std::optional<Jid> group;
  std::string message_id;
  std::string text;
};

/// Builds stanzas for the client from a text a peer read.
using PeerTextHandler = std::function<std::vector<Node>(const PeerText&)>;

class PeerMailroom {
 public:
  /// `journal` must outlive the mailroom (the service's journal does when
  /// the mailroom lives in the service's rules).
  PeerMailroom(std::shared_ptr<PeerDirectory> directory, Journal& journal);

  [[nodiscard]] PeerDirectory& directory() noexcept { return *directory_; }

  /// The client device a connection logged in as, or none.
  [[nodiscard]] static std::optional<Jid> client_device(const ReplyContext& context);

  /// Whether `stanza` is a message to a peer account or a peer group.
  [[nodiscard]] bool is_for_peers(const Node& stanza) const;
  /// Reads a client message stanza for the peers and answers it: the
  /// service's ack, a delivery receipt per peer device that read it, then
  /// what the text handler builds.
  [[nodiscard]] std::vector<Node> on_client_message(const Node& stanza, const ReplyContext& context);
  /// Called for every text a peer reads.
  void on_text(PeerTextHandler handler) { text_handler_ = std::move(handler); }

  /// The stanza carrying `text` from `peer` to `client_device` ("pkmsg"
  /// while the session is new); a session must exist (see start_session).
  [[nodiscard]] std::expected<Node, PeerError> text_from(PeerDevice& peer, const Jid& client_device,
                                                         std::string_view text, std::string message_id);
  /// The stanza carrying `text` from `peer` in `group` to `client_device`:
  /// the sender-key message, preceded by the distribution (pairwise) the
  /// first time this client device is written to in the group.
  [[nodiscard]] std::expected<Node, PeerError> group_text_from(PeerDevice& peer, const Jid& group,
                                                               const Jid& client_device, std::string_view text,
                                                               std::string message_id);

 private:
  void read_pairwise(const Node& enc, PeerDevice& peer, const Jid& sender, const Node& stanza,
                     const ReplyContext& context, std::vector<Node>& out);
  void read_group(const Node& enc, const Jid& group, const Jid& sender, const Node& stanza,
                  const ReplyContext& context, std::vector<Node>& out);
  void read_plaintext_of(PeerDevice& peer, const Jid& sender, std::optional<Jid> group, const Bytes& padded,
                         std::string_view kind, const Node& stanza, const ReplyContext& context,
                         std::vector<Node>& out);
  void refuse(const ReplyContext& context, std::string reason);

  std::shared_ptr<PeerDirectory> directory_;
  Journal* journal_;
  PeerTextHandler text_handler_;
  /// (group, client device, peer device) triples whose distribution was sent.
  std::vector<std::string> distributed_;
};

/// Installs the peers' rules on `service`: usync device queries and
/// pre-key fetches of the directory's accounts, and messages to them.
void install_peer_rules(LocalService& service, std::shared_ptr<PeerMailroom> mailroom);

/// A text handler that answers every text with "<prefix><text>" from the
/// peer that read it (pairwise, to the sending device). Holds the mailroom
/// weakly: the mailroom keeps its handler.
[[nodiscard]] PeerTextHandler echo_replies(std::weak_ptr<PeerMailroom> mailroom, std::string prefix);

}  // namespace testkit::localservice

#endif  // TESTKIT_LOCALSERVICE_PEER_RULES_H
