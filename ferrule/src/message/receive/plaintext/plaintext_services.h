// plaintext_services.h - what the plaintext handling keeps per client and
// calls on the rest of it: the memory of delivered content that suppresses
// resends, the raw-plaintext observer, the suppressed-resend counter, and
// the dispatch, replay, key-share and ack-waiter steps (each replaceable,
// so tests can watch them; the defaults are the client's own).
//
//   auto services = PlaintextServices::install(client, {.secret_env = env});
//   commit_hooks.check_recent_message = services->recent_message_hook();   // the commit batch records into it
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_SERVICES_H
#define FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_SERVICES_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/message/commit_batch/commit_batch.h"
#include "ferrule/src/message/dispatch/dispatched_message.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/message/receive/plaintext/dispatch_dedup.h"
#include "ferrule/src/message/special/own_account_state.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema
namespace ferrule::message::msg_secret {
struct SecretEnv;
}  // namespace ferrule::message::msg_secret

namespace ferrule::message::receive::plaintext {

using ferrule::ferrobase::support::Task;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;
using InfoPtr = std::shared_ptr<const MessageInfo>;
using ferrule::message::dispatch::DispatchOutcome;

/// One unpadded plaintext as the raw-plaintext observer sees it, before
/// decoding. The bytes share the decrypted buffer.
struct RawPlaintext {
  std::string enc_type;
  InfoPtr info;
  std::uint64_t position = 0;
  std::optional<std::string> state;
  std::optional<std::string> session_type;
  ferrule::ferrobase::binary::SharedBytes plaintext;
};

struct PlaintextOptions {
  /// The message-secret services (add-on opening and secret recording on
  /// the resend path); null: no add-on is opened there, no secret recorded.
  std::shared_ptr<const ferrule::message::msg_secret::SecretEnv> secret_env;
  /// The resend memory's bounds (capacity 0 turns the resend check off).
  DedupOptions resend_memory;
  /// Sees every unpadded plaintext before it is decoded. Empty: none.
  std::function<void(const RawPlaintext&)> raw_plaintext_observer;
  /// Hands a message on. Empty: dispatch::dispatch_message.
  std::function<Task<DispatchOutcome>(ClientPtr, ferrule::ferroschema::Message,
                                      std::optional<ferrule::ferroschema::Message>, InfoPtr, bool want_barrier)>
      dispatch;
  /// Replays a message from the pending-inbound buffer. Empty:
  /// replay_from_pending_inbound.
  std::function<Task<bool>(ClientPtr, InfoPtr)> replay;
  /// Queues the delivery receipt of a message that is acknowledged without
  /// an event. Empty: dispatch::queue_delivery_receipt.
  std::function<void(ClientPtr, InfoPtr)> queue_delivery_receipt;
  /// Starts the answer to an own device's key request. Empty:
  /// special::spawn_app_state_key_share.
  std::function<void(ClientPtr, ferrule::message::special::PendingKeyRequest, BatchState barrier)> spawn_key_share;
};

class PlaintextServices {
 public:
  /// Makes the client's services and installs them; when some are
  /// installed already, those are returned unchanged.
  static std::shared_ptr<PlaintextServices> install(const ClientPtr& client, PlaintextOptions options = {});
  /// The client's services, made with default options when none are installed.
  [[nodiscard]] static std::shared_ptr<PlaintextServices> of(const ClientPtr& client);

  PlaintextServices(PlaintextOptions options, std::shared_ptr<ferrule::ferrobase::support::Clock> clock);
  PlaintextServices(const PlaintextServices&) = delete;
  PlaintextServices& operator=(const PlaintextServices&) = delete;

  [[nodiscard]] const PlaintextOptions& options() const noexcept { return options_; }
  [[nodiscard]] DispatchDedupMemory& resend_memory() noexcept { return *memory_; }

  /// The commit batch's recent-message check over the resend memory: each
  /// committed message's fingerprint is recorded under its key (origin
  /// commit); content the phone resent on request is reported seen.
  [[nodiscard]] std::function<ferrule::message::commit_batch::RecentCheck(
      const InboundEntry&, const std::optional<ferrule::message::commit_batch::ContentDigest>&, bool)>
  recent_message_hook();

  /// Resends whose event was suppressed.
  [[nodiscard]] std::uint64_t suppressed_resends() const noexcept { return suppressed_resends_.load(); }
  void count_suppressed_resend() noexcept { suppressed_resends_.fetch_add(1); }

 private:
  PlaintextOptions options_;
  std::shared_ptr<DispatchDedupMemory> memory_;
  std::atomic<std::uint64_t> suppressed_resends_{0};
};

}  // namespace ferrule::message::receive::plaintext

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_PLAINTEXT_PLAINTEXT_SERVICES_H
