// hand_over_hook.h - the durability path of a client whose application
// installed no inbound durability hook of its own.
//
// Such an application keeps received messages by subscribing to the
// client's event bus. The commit batch then writes every batch to the
// store's pending-inbound rows first (with the Signal state for drain
// batches), hands the batch's event to the subscribers, and only after that
// deletes the rows and lets the delivery receipts go out. A crash before the
// hand-over leaves the rows: the server delivers the message again, the
// Signal session reports it as already processed, and the receive path
// replays it from its row instead of acknowledging a message nobody kept.
//
//   CommitBatch::create(client, hooks);   // installs it when no hook is set
//
// The application's own hook (ClientBuilder::with_inbound_durability_hook)
// replaces it.
#ifndef FERRULE_SRC_MESSAGE_COMMIT_BATCH_HAND_OVER_HOOK_H
#define FERRULE_SRC_MESSAGE_COMMIT_BATCH_HAND_OVER_HOOK_H

#include <expected>
#include <memory>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/client/builder/inbound_durability_hook.h"

namespace ferrule::message::commit_batch {

class HandOverHook final : public ferrule::client::builder::InboundDurabilityHook {
 public:
  /// Succeeds: the commit batch has handed the batch's event to the
  /// client's subscribers before it calls this, and that hand-over is what
  /// this path counts as kept.
  [[nodiscard]] ferrule::ferrobase::support::Task<std::expected<void, std::string>> commit(
      std::shared_ptr<ferrule::client::Client> client, const ferrule::message::InboundBatch& batch) override;
  [[nodiscard]] bool replaceable() const noexcept override { return true; }

  /// Whether `hook` is this stand-in (or absent, which the commit batch
  /// treats the same way).
  [[nodiscard]] static bool hands_over(const ferrule::client::builder::InboundDurabilityHook* hook) noexcept;
  /// Installs the stand-in into `client` unless a hook is installed.
  static void install_unless_set(ferrule::client::Client& client);
};

}  // namespace ferrule::message::commit_batch

#endif  // FERRULE_SRC_MESSAGE_COMMIT_BATCH_HAND_OVER_HOOK_H
