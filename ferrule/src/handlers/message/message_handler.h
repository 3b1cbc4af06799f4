// message_handler.h - the handler of incoming <message> stanzas: it puts
// each stanza on the processing queue of its chat and does no protocol
// work itself, so the connection's router is never held up by decryption
// or storage.
//
//   ORVO_TRY_VOID(handlers::message::install_message_handler(*client));   // before client->run()
//
// The queue of a chat is keyed by the stanza's "from" without device and
// agent: a group's stanzas share the group's queue, a direct chat's the
// sender user's, whatever device sent them. Queues live in the client's
// chat-queue cache and are replaced once their worker has ended.
//
// Bounds, since every stanza comes from the network: a chat's queue holds
// at most IntakeOptions::chat_queue_depth stanzas, and at most
// max_live_queues chats have a live worker. A stanza that finds no room is
// not acknowledged (the router's acknowledgement is withheld too), so the
// server delivers it again later; nothing is dropped silently ("Failed to
// enqueue message for processing: {}", warn). Log target
// ferrule::handlers::message.
#ifndef FERRULE_SRC_HANDLERS_MESSAGE_MESSAGE_HANDLER_H
#define FERRULE_SRC_HANDLERS_MESSAGE_MESSAGE_HANDLER_H

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "ferrule/src/handlers/message/message_queue.h"
#include "ferrule/src/handlers/router/stanza_router.h"

namespace ferrule::handlers::message {

/// What enqueue did with a stanza.
struct EnqueueOutcome {
  /// False only when the stanza has no usable "from".
  bool recognised = true;
  /// Set when the stanza could not be queued: neither the handler nor the
  /// router acknowledges it, so the server delivers it again.
  bool skip_ack = false;
};

/// The queue key of a sender: device and agent cleared.
[[nodiscard]] std::string queue_key(const ferrule::ferrobase::binary::Jid& from);

class MessageHandler final : public ferrule::handlers::router::StanzaHandler {
 public:
  explicit MessageHandler(IntakeOptions options = {});

  [[nodiscard]] std::string_view tag() const override { return "message"; }
  [[nodiscard]] ferrule::handlers::router::AckPolicy ack_policy() const override {
    return ferrule::handlers::router::AckPolicy::HandlerMayTakeAck;
  }
  /// enqueue(); a stanza left unqueued has its acknowledgement withheld.
  [[nodiscard]] Task<ferrule::handlers::router::HandlerOutcome> handle(ClientPtr client, NodePtr node) override;

  /// Queues `node` on its chat's queue (making or replacing the queue as
  /// needed) without waiting for any processing.
  [[nodiscard]] Task<EnqueueOutcome> enqueue(ClientPtr client, NodePtr node);

  [[nodiscard]] const std::shared_ptr<IntakeState>& state() const noexcept { return state_; }

 private:
  /// The client's chat-queue cache (or this handler's own without one).
  [[nodiscard]] const ferrule::cache::ChatQueueCache& queues(const ClientPtr& client) const;
  /// The live-worker bound for `client`.
  [[nodiscard]] std::size_t live_limit(const ClientPtr& client) const;

  std::shared_ptr<IntakeState> state_;
};

/// Registers a MessageHandler with `options` in the client's router; fails
/// when "message" already has a handler.
[[nodiscard]] std::expected<void, ferrule::handlers::router::DuplicateHandler> install_message_handler(
    ferrule::client::Client& client, IntakeOptions options = {});

}  // namespace ferrule::handlers::message

#endif  // FERRULE_SRC_HANDLERS_MESSAGE_MESSAGE_HANDLER_H
