// classify_message_stanza.h - the first step of processing one queued
// <message> stanza: its <enc> nodes collected, its header parsed, the
// stanzas that need no decryption dealt with on the spot (channel
// plaintexts, <unavailable> placeholders, payloads nobody can read), and
// the rest sorted into a ClassifiedMessage for the decryption step.
//
//   auto hooks = default_classify_hooks();                // the client's own services
//   auto classified = co_await classify_message_stanza(client, stanza, hooks);
//   if (classified) co_await decrypt::process_enc_nodes(client, std::move(*classified), generation);
//
// A malformed stanza never ends the processing: a header that cannot be
// read is nacked with ParsingError (487); an <enc> without type or bytes,
// or of an unknown type, is skipped with a DecryptFailure event; a stanza
// left with nothing decryptable is transport-acknowledged so that the
// server drops it. Log target ferrule::message::receive.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_CLASSIFY_CLASSIFY_MESSAGE_STANZA_H
#define FERRULE_SRC_MESSAGE_RECEIVE_CLASSIFY_CLASSIFY_MESSAGE_STANZA_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/learning_source.h"
#include "ferrule/ferrobase/src/stanza/message_vocabulary.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/message_failure_reason.h"
#include "ferrule/src/message/receive/classify/classified_message.h"
#include "ferrule/src/message/receive/tasks/custom_enc_handler.h"
#include "ferrule/src/message/receive/tasks/unavailable_message.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema
namespace ferrule::events {
struct DecryptFailure;
}  // namespace ferrule::events

namespace ferrule::message::receive::classify {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::Task;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;
using InfoPtr = std::shared_ptr<const ferrule::message::MessageInfo>;
using StanzaPtr = std::shared_ptr<const Node>;

// [SECTION] the pure steps

/// The <enc> nodes of a stanza: its direct <enc> children in order, then
/// the <enc> children of the <participants>/<to> whose "jid" is `own_pn`
/// (compared as JIDs; the agent is ignored on the user, lid, hosted and
/// hosted.lid servers). Borrowed from `stanza`.
[[nodiscard]] std::vector<const Node*> collect_enc_nodes(const Node& stanza, const std::optional<Jid>& own_pn);

/// An <enc> child that could not be classified.
struct EncFailure {
  /// The child's "type"; none when it has none.
  std::optional<std::string> enc_type;
  std::uint64_t position = 0;
  DecryptFailureReason reason = DecryptFailureReason::MalformedEnc;
};

/// An <enc> child taken by a custom handler.
struct CustomEncNode {
  std::string enc_type;
  std::shared_ptr<const ferrule::message::receive::tasks::CustomEncHandler> handler;
  /// An owned copy of the child.
  Node node;
};

/// The walk over a stanza's collected <enc> nodes.
struct SortedEnc {
  std::vector<EncNodeEntry> session_entries;
  std::vector<EncNodeEntry> group_entries;
  std::vector<EncNodeEntry> bot_entries;
  std::vector<EncFailure> failures;
  std::vector<CustomEncNode> custom;
  /// A child without type, without bytes or of an unknown type was met.
  bool unrecognized = false;
  bool loud = true;
  std::uint8_t sender_retry_count = 0;
  /// The "mediatype" of the first collected node that names one.
  std::optional<ferrule::ferrobase::stanza::EncMediaType> media_type;
  /// The first collected node's type is "skmsg".
  bool skmsg_first = false;
};

/// Sorts `enc_nodes` (borrowed from `stanza`, whose storage the entries
/// share) in order: retry count, loudness and media type over every child;
/// then by "type": none is MalformedEnc; a type with a handler in a
/// non-empty `custom` table (null: none) goes to that handler, before the
/// built-in types are looked at; pkmsg/msg/skmsg/msmsg become entries (no
/// byte content: MalformedEnc); any other type is UnknownEncType. Warns
/// about each skipped child.
[[nodiscard]] SortedEnc sort_enc_nodes(
    const StanzaPtr& stanza, std::span<const Node* const> enc_nodes,
    const ferrule::message::receive::tasks::CustomEncHandlerTable* custom);

/// The <unavailable> kind: Bot with a <bot> child; else Hosted when the
/// placeholder's "hosted" is "true"; else ViewOnce for "type"
/// "view_once"; else Unknown.
[[nodiscard]] UnavailableType unavailable_type_of(const Node& stanza, const Node& unavailable);

// [SECTION] the client's services

/// What classification calls on the rest of the client. Empty members
/// fall back to what default_classify_hooks documents for them.
struct ClassifyHooks {
  /// Sends the nack of a stanza whose header cannot be read; returns at once.
  std::function<void(ClientPtr, StanzaPtr, ferrule::message::MessageFailureReason)> send_stanza_nack;
  /// Hands a decoded channel (newsletter) message to the message dispatch.
  std::function<Task<void>(ClientPtr, ferrule::ferroschema::Message, InfoPtr)> dispatch_newsletter;
  /// Records a learned LID / phone-number pair (user parts).
  std::function<Task<void>(ClientPtr, std::string lid_user, std::string pn_user,
                           ferrule::ferrobase::stanza::LearningSource source, bool offline)>
      learn_lid_pn;
  /// A phone-number JID with a known LID as that LID (device kept); any
  /// other JID unchanged.
  std::function<Task<Jid>(ClientPtr, Jid)> resolve_lid;
  /// Publishes UndecryptableMessage once per message; true when published.
  std::function<Task<bool>(ClientPtr, InfoPtr, bool loud)> dispatch_undecryptable_once;
  /// Starts the answer to an <unavailable> placeholder; false when it was
  /// not started (the client's flush scope is closed).
  std::function<bool(ClientPtr, InfoPtr, StanzaPtr, bool unrecoverable, bool status_broadcast)>
      start_unavailable_task;
  /// Acknowledges a stanza that carries nothing decryptable.
  std::function<Task<void>(ClientPtr, StanzaPtr)> send_transport_ack;
  /// Publishes a DecryptFailure event.
  std::function<void(ClientPtr, ferrule::events::DecryptFailure)> publish_decrypt_failure;
  /// The registered custom <enc> handlers; null: none.
  std::shared_ptr<const ferrule::message::receive::tasks::CustomEncHandlerTable> custom_handlers;
  /// Whether DecryptFailure events are published at all.
  bool diagnostic_events = true;
};

/// The client's own services: the stanza nack of the receipts, the message
/// dispatch, the client's LID mapping (learned pairs persisted in the
/// background; the cache-only LID look-up), the unavailable-message task,
/// the client's transport ack and its event bus. UndecryptableMessage is
/// left empty here (it belongs to the decryption library): the caller sets
/// it; while empty, no event is published for a placeholder.
[[nodiscard]] std::shared_ptr<ClassifyHooks> default_classify_hooks();

// [SECTION] the step

/// Classifies one stanza (see the file comment). None: the stanza has been
/// dealt with here (dispatched, acknowledged, nacked or dropped).
[[nodiscard]] Task<std::optional<ClassifiedMessage>> classify_message_stanza(ClientPtr client, StanzaPtr stanza,
                                                                             std::shared_ptr<const ClassifyHooks> hooks);

}  // namespace ferrule::message::receive::classify

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_CLASSIFY_CLASSIFY_MESSAGE_STANZA_H
