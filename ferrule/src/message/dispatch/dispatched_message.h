// dispatched_message.h - one processed incoming message as the commit batch
// and the application's event carry it, and what handing it over reports.
//
// A record is built once by dispatch_message and shared read-only from then
// on. It travels through the commit batch inside an InboundEntry (the entry's
// record slot), so the commit, the event and the receipt all see the same one.
#ifndef FERRULE_SRC_MESSAGE_DISPATCH_DISPATCHED_MESSAGE_H
#define FERRULE_SRC_MESSAGE_DISPATCH_DISPATCHED_MESSAGE_H

#include <cstdint>
#include <memory>
#include <optional>

#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/inbound_entry.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::ferroschema {
class Message;
class MessageKey;
}  // namespace ferrule::ferroschema

namespace ferrule::message::dispatch {

/// One processed message.
struct DispatchedMessage {
  /// The disappearing-message timer of the innermost message as received,
  /// in seconds; none when zero or missing.
  std::optional<std::uint32_t> ephemeral_expiration;
  /// What the application sees: the decrypted replacement when there is
  /// one, else the message as received. Never null.
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  /// The parsed stanza header. Never null.
  std::shared_ptr<const MessageInfo> info;
  /// Only for a replaced message whose received form carried an encrypted
  /// comment: a copy of that comment's target message key.
  std::shared_ptr<const ferrule::ferroschema::MessageKey> target_key;
};

/// The commit-batch entry that carries `record` (the record rides in the
/// entry's record slot, its message and info in the entry's own fields).
[[nodiscard]] InboundEntry to_inbound_entry(std::shared_ptr<const DispatchedMessage> record);
/// The record an entry made by to_inbound_entry carries; null for any other entry.
[[nodiscard]] std::shared_ptr<const DispatchedMessage> record_of(const InboundEntry& entry);

/// The shared durability barrier of a staged batch: pending until the batch
/// is committed (then committed) or given up (then abandoned).
using DurabilityBarrier = ferrule::message::commit_batch::CommitFlagPtr;

/// What handing a message to the commit batch reports.
struct DispatchOutcome {
  enum class Kind : std::uint8_t {
    /// Committed and durable (for a channel message: published).
    Durable,
    /// Committed, but the commit was not durable: nothing was acknowledged.
    NotDurable,
    /// Staged for a later batch commit (offline drain).
    Staged,
  };
  Kind kind = Kind::NotDurable;
  /// Staged only, and only when the caller asked for one.
  DurabilityBarrier barrier;

  [[nodiscard]] static DispatchOutcome durable() { return {Kind::Durable, nullptr}; }
  [[nodiscard]] static DispatchOutcome not_durable() { return {Kind::NotDurable, nullptr}; }
  [[nodiscard]] static DispatchOutcome staged(DurabilityBarrier barrier) { return {Kind::Staged, std::move(barrier)}; }
  [[nodiscard]] bool is_durable() const noexcept { return kind == Kind::Durable; }
  [[nodiscard]] bool is_staged() const noexcept { return kind == Kind::Staged; }
};

}  // namespace ferrule::message::dispatch

#endif  // FERRULE_SRC_MESSAGE_DISPATCH_DISPATCHED_MESSAGE_H
