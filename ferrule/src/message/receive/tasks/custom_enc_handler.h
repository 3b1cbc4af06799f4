// custom_enc_handler.h - handlers for <enc> payload types the receive
// pipeline does not decrypt itself, registered by type text, and the
// detached tasks the receive side starts and forgets: a custom handler's
// run and the trusted-contact token re-issue after an identity change.
//
//   auto table = std::make_shared<CustomEncHandlerTable>();
//   table->set("ciphertext-x", [](auto client, auto node, auto info) -> Task<...> { ... });
//   runtime->spawn(run_custom_enc_handler(handler, client, std::move(node), info, "ciphertext-x"), "custom enc");
//
// Failures are only logged ("Custom handler for enc type '{}' failed: {}",
// warn, ferrule::message::receive); nothing is retried or acknowledged.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_TASKS_CUSTOM_ENC_HANDLER_H
#define FERRULE_SRC_MESSAGE_RECEIVE_TASKS_CUSTOM_ENC_HANDLER_H

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::message {
struct MessageInfo;
}  // namespace ferrule::message

namespace ferrule::message::receive::tasks {

using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;

/// The handler of one <enc> type: the client, an owned copy of the <enc>
/// node and the message's record, to success or a failure to log.
using CustomEncHandler = std::function<Task<std::expected<void, GeneralError>>(
    std::shared_ptr<ferrule::client::Client>, ferrule::ferrobase::binary::Node,
    std::shared_ptr<const ferrule::message::MessageInfo>)>;

/// The registered handlers by type text. Thread-safe: set and remove may
/// run while messages are classified.
class CustomEncHandlerTable {
 public:
  /// Registers (or replaces) the handler of `enc_type`.
  void set(std::string enc_type, CustomEncHandler handler);
  /// Removes the handler of `enc_type`.
  void remove(std::string_view enc_type);
  /// The handler of `enc_type`, or null.
  [[nodiscard]] std::shared_ptr<const CustomEncHandler> find(std::string_view enc_type) const;
  [[nodiscard]] bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const CustomEncHandler>, std::less<>> handlers_;
};

/// Runs `handler` and logs its failure.
[[nodiscard]] Task<void> run_custom_enc_handler(std::shared_ptr<const CustomEncHandler> handler,
                                                std::shared_ptr<ferrule::client::Client> client,
                                                ferrule::ferrobase::binary::Node enc_node,
                                                std::shared_ptr<const ferrule::message::MessageInfo> info,
                                                std::string enc_type);

/// Awaits the re-issue of a contact's trusted-contact token (the operation
/// logs its own outcome) and ends.
[[nodiscard]] Task<void> run_tctoken_reissue(std::move_only_function<Task<void>()> reissue);

}  // namespace ferrule::message::receive::tasks

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_TASKS_CUSTOM_ENC_HANDLER_H
