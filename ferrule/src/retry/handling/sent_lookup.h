// sent_lookup.h - finding a sent message again for a retry: under the
// chat's LID-form key, then under the chat's other addressing form (phone
// number or LID); first a look into the recent sent messages that leaves
// them in place, then a take that also reads the store, after which the
// message is kept again for later retries of other devices.
//
//   auto found = co_await find_for_retry(client, chat, message_id);
//   if (!found) ... already handled or not kept ...
//   if (found->alternate_chat) ... it was kept under the chat's other form ...
//
// Never fails: read failures are logged by the sent-message store and count
// as a miss. Log target ferrule::client::sender_keys.
#ifndef FERRULE_SRC_RETRY_HANDLING_SENT_LOOKUP_H
#define FERRULE_SRC_RETRY_HANDLING_SENT_LOOKUP_H

#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::retry::handling {

using ferrule::ferrobase::binary::Jid;

struct FoundMessage {
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  /// The chat's other form, when the message was kept under it.
  std::optional<Jid> alternate_chat;
};

[[nodiscard]] ferrule::ferrobase::support::Task<std::optional<FoundMessage>> find_for_retry(
    std::shared_ptr<ferrule::client::Client> client, Jid chat, std::string message_id);

}  // namespace ferrule::retry::handling

#endif  // FERRULE_SRC_RETRY_HANDLING_SENT_LOOKUP_H
