// phash_mismatch.h - what happens when the server's acknowledgement of a
// sent message reports another participant hash than the one the message
// was encrypted for: a timed repair of the group fan-out (the devices the
// send missed get the message pairwise), or the fallback that drops the
// stale caches and resends a direct message to the devices it missed.
//
//   send::repair::install_repair_hooks(*client, {.resend = retry_resend});   // once, at build time
//
// The client's acknowledgement handling starts handle_phash_mismatch as a
// detached, abortable task (AnswerHooks::phash_repair). Nothing is reported
// to the sender of the message; every outcome is logged (targets
// "ferrule::send", "ferrule::client::node_io").
#ifndef FERRULE_SRC_SEND_REPAIR_PHASH_MISMATCH_H
#define FERRULE_SRC_SEND_REPAIR_PHASH_MISMATCH_H

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/answer_hooks.h"

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::send::repair {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

/// The resend of one stored message to one device (the retry path's
/// re-encryption and resend): the message, the chat, the device (target
/// and destination), the attempt count, and the recipient to name (the
/// chat, for a device of the own account).
struct ResendRequest {
  std::shared_ptr<ferrule::client::Client> client;
  std::shared_ptr<const ferrule::ferroschema::Message> message;
  Jid chat;
  std::string message_id;
  Jid device;
  std::uint32_t attempt = 1;
  std::optional<Jid> recipient;
};
using ResendFn = std::function<Task<std::expected<void, GeneralError>>(ResendRequest)>;

/// What the mismatch handling uses of later parts of the pipeline.
struct RepairSeams {
  /// Empty: a direct mismatch refreshes the device lists and resends nothing.
  ResendFn resend;
};

/// The repair window: `web_e2e_backfill_expire_time` minutes when
/// positive, else 300 seconds; an overflowing product is the largest.
[[nodiscard]] std::chrono::nanoseconds repair_window(std::int64_t minutes) noexcept;

/// The mismatch handling of one acknowledgement (see the file comment).
[[nodiscard]] Task<void> handle_phash_mismatch(std::shared_ptr<ferrule::client::Client> client,
                                               ferrule::client::PhashRepairRequest request,
                                               RepairSeams seams);

/// Sets the client's participant-hash repair hook to handle_phash_mismatch
/// with `seams`, keeping its other answer hooks. Call before the client runs.
void install_repair_hooks(ferrule::client::Client& client, RepairSeams seams);

}  // namespace ferrule::send::repair

#endif  // FERRULE_SRC_SEND_REPAIR_PHASH_MISMATCH_H
