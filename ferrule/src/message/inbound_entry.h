// inbound_entry.h - one decrypted inbound message on its way to its durable
// commit, and a batch of them.
//
// The receive pipeline fills an entry after decryption; the commit batch
// writes it, makes the Signal state it advanced durable and only then lets
// its receipt and its event go out. Entries are cheap to copy: the message
// and its record are shared and never changed.
#ifndef FERRULE_SRC_MESSAGE_INBOUND_ENTRY_H
#define FERRULE_SRC_MESSAGE_INBOUND_ENTRY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ferrule/src/message/message_info.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message {

/// One decrypted inbound message.
struct InboundEntry {
  /// The decrypted top-level message.
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  /// Its chat, sender, id and flags.
  std::shared_ptr<const MessageInfo> info;
  /// Two values the receive pipeline keeps with the entry; carried unread.
  std::array<std::uint32_t, 2> pipeline_values{};
  /// A record the receive pipeline keeps with the entry; carried unread.
  std::shared_ptr<const void> pipeline_record;
};

/// A batch of entries in arrival order: shared and immutable once made.
struct InboundBatch {
  std::shared_ptr<const std::vector<InboundEntry>> entries;

  [[nodiscard]] std::size_t size() const noexcept { return entries ? entries->size() : 0; }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  /// A batch holding `list`.
  [[nodiscard]] static InboundBatch of(std::vector<InboundEntry> list) {
    return {std::make_shared<const std::vector<InboundEntry>>(std::move(list))};
  }
};

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_INBOUND_ENTRY_H
