// send_operation.h - the public send of the client as a later layer
// installs it (client/send_wiring): Client::send_message and
// Client::send_message_with_options hand their work to it.
#ifndef FERRULE_SRC_CLIENT_SEND_OPERATION_H
#define FERRULE_SRC_CLIENT_SEND_OPERATION_H

#include <expected>
#include <memory>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::send {
struct SendReceipt;
struct SendOptions;
}  // namespace ferrule::send
namespace ferrule::request {
class SendError;
}  // namespace ferrule::request
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::client {

class Client;

class PublicSendOperation {
 public:
  virtual ~PublicSendOperation() = default;
  /// send::send_message_with_options on `client`.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<
      std::expected<ferrule::send::SendReceipt, ferrule::request::SendError>>
  send(std::shared_ptr<Client> client, ferrule::ferrobase::binary::Jid to,
       std::shared_ptr<const ferrule::ferroschema::Message> message, ferrule::send::SendOptions options) = 0;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_SEND_OPERATION_H
