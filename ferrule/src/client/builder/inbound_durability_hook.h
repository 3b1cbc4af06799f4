// inbound_durability_hook.h - the hook through which received messages are
// kept in the protocol store until they have been processed. The client
// builder installs it only into a client whose store can keep them (see
// durability_probe.h).
//
// While a hook is installed, the inbound commit batch writes every batch to
// the store's pending inbound table first and deletes the rows only once
// commit() succeeded; a crash in between leaves the rows, and the message
// is replayed from its row when the server delivers it again. commit() may
// therefore see a message a second time after a crash: it must treat a
// message it already holds (same chat, sender and id) as done.
#ifndef FERRULE_SRC_CLIENT_BUILDER_INBOUND_DURABILITY_HOOK_H
#define FERRULE_SRC_CLIENT_BUILDER_INBOUND_DURABILITY_HOOK_H

#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/inbound_entry.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::client::builder {

/// The application's side of keeping received messages durable.
class InboundDurabilityHook {
 public:
  InboundDurabilityHook() = default;
  InboundDurabilityHook(const InboundDurabilityHook&) = delete;
  InboundDurabilityHook& operator=(const InboundDurabilityHook&) = delete;
  virtual ~InboundDurabilityHook() = default;

  /// Makes the messages of `batch` durable in the application; the error's
  /// text otherwise (the rows stay and nothing is acknowledged). This base
  /// keeps nothing and always fails, so a client given a bare hook never
  /// acknowledges a message it did not keep.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::expected<void, std::string>> commit(
      std::shared_ptr<ferrule::client::Client> client, const ferrule::message::InboundBatch& batch);

  /// True for the stand-in the receive pipeline installs when the
  /// application gave no hook (the messages are kept in the pending-inbound
  /// rows until their event has been handed to the client's subscribers):
  /// the application's own hook may still replace it.
  [[nodiscard]] virtual bool replaceable() const noexcept { return false; }
};

}  // namespace ferrule::client::builder

#endif  // FERRULE_SRC_CLIENT_BUILDER_INBOUND_DURABILITY_HOOK_H
