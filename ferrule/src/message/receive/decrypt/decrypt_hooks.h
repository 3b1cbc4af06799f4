// decrypt_hooks.h - what the receive decryption asks of the rest of the
// client: the plaintext handling, the durability replay, nacks, delivery
// receipts, the device registry, the LID/phone-number mapping, identity
// follow-ups, retry receipts and the durability of the Signal state. Each
// member is a function, so that the decryption does not depend on how the
// client is assembled and tests can watch every side effect.
//
//   auto hooks = default_decrypt_hooks(client);     // the client's own services
//   hooks->spawn_nack = [](auto&&...) { ... };      // or a test's fake
//
// One set is installed per client (installed_decrypt_hooks); it also owns
// the bound on the background retry work of that client.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_DECRYPT_HOOKS_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_DECRYPT_HOOKS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/interfaces.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/message/message_failure_reason.h"
#include "ferrule/src/message/message_info.h"
#include "ferrule/src/message/receive/plaintext/plaintext_handling.h"
#include "ferrule/src/message/receive/plaintext/plaintext_services.h"
#include "ferrule/src/retry/retry_receipt.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message::receive::decrypt {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;
using InfoPtr = std::shared_ptr<const MessageInfo>;
using StanzaPtr = std::shared_ptr<const Node>;

/// The bound on one client's background retry work: at most `capacity`
/// retry tasks run or wait at once. A failure beyond it gets its event but
/// no retry receipt and no transport acknowledgement, so the server
/// delivers the message again later (nothing is lost, nothing grows).
class RetryBudget {
 public:
  static constexpr std::uint32_t kDefaultCapacity = 64;
  explicit RetryBudget(std::uint32_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  /// Takes one slot; false when all are taken.
  [[nodiscard]] bool try_take() noexcept;
  /// Gives a slot back.
  void give_back() noexcept;
  [[nodiscard]] std::uint32_t in_flight() const noexcept { return in_flight_.load(); }
  [[nodiscard]] std::uint32_t capacity() const noexcept { return capacity_; }
  /// Retry tasks refused for want of a slot so far.
  [[nodiscard]] std::uint64_t refused() const noexcept { return refused_.load(); }

 private:
  std::uint32_t capacity_;
  std::atomic<std::uint32_t> in_flight_{0};
  std::atomic<std::uint64_t> refused_{0};
};

/// One retry request as the background retry task sends it.
struct RetryRequest {
  InfoPtr info;
  /// The received stanza, acknowledged once the retry receipt went out.
  StanzaPtr stanza;
  ferrule::retry::RetryReason reason = ferrule::retry::RetryReason::UnknownError;
  /// 1 to 5.
  std::uint8_t count = 1;
  /// Keeps the receipt's <meta> child (the mark of a hidden failure) out:
  /// set for a loud failure.
  bool suppress_meta = false;
};

struct DecryptHooks {
  // [plaintext and dispatch]
  /// The plaintext handling of one decrypted child.
  std::function<Task<std::expected<plaintext::PlaintextOutcome, plaintext::PlaintextError>>(
      ClientPtr, plaintext::DecryptedChild)>
      handle_plaintext;
  /// The durability replay of a message whose children were all processed
  /// already; true when it was submitted again.
  std::function<Task<bool>(ClientPtr, InfoPtr)> replay;
  /// Dispatches one decoded message (bot replies) without a durability barrier.
  std::function<Task<void>(ClientPtr, std::shared_ptr<const ferrule::ferroschema::Message>, InfoPtr)>
      dispatch_message;
  /// Queues the delivery receipt of a message that dispatched nothing.
  std::function<void(ClientPtr, InfoPtr)> queue_delivery_receipt;
  /// Starts the nack of the message's stanza with `reason`; returns at once.
  std::function<void(ClientPtr, InfoPtr, StanzaPtr, MessageFailureReason)> spawn_nack;

  // [retry]
  /// Sends one retry receipt (the default: retry::send_retry_receipt with
  /// the client's pre-key settings).
  std::function<Task<std::expected<ferrule::retry::RetryOutcome, GeneralError>>(ClientPtr, RetryRequest)>
      send_retry_receipt;
  /// Acknowledges the stanza after its retry receipt went out.
  std::function<Task<void>(ClientPtr, StanzaPtr)> send_transport_ack;
  /// The bound on the background retry tasks; never null.
  std::shared_ptr<RetryBudget> retry_budget = std::make_shared<RetryBudget>();

  // [devices and identities]
  /// The identity store the pairwise pass hands the engine, made over the
  /// client's Signal store adapter. Empty: the adapter itself, which trusts
  /// every key and reports a changed one (a store that refuses a changed
  /// key makes the engine fail with UntrustedIdentity instead).
  std::function<std::unique_ptr<ferrule::ferrobase::libsignal::protocol::storage::IdentityKeyRecordStore>(
      ferrule::ferrobase::libsignal::protocol::storage::IdentityKeyRecordStore& adapter)>
      identity_store;
  /// Whether `device` of `user` is in the user's known device list.
  std::function<Task<bool>(ClientPtr, Jid user, std::uint16_t device)> check_device;
  /// Queues a device-list sync of the message's sender (an unknown sending device).
  std::function<void(ClientPtr, InfoPtr)> queue_device_sync;
  /// Starts the background handling of a changed identity of `device`.
  std::function<void(ClientPtr, Jid device)> identity_changed;
  /// Starts the re-issue of the trusted-contact token to `user`.
  std::function<void(ClientPtr, Jid user)> reissue_tctoken;
  /// The phone-number user of a LID user; none when unknown.
  std::function<Task<std::optional<std::string>>(std::string lid_user)> phone_for_lid;
  /// Moves the Signal state of the phone-number user to the LID user (takes
  /// the session locks of the addresses it moves); true when anything moved.
  std::function<Task<bool>(std::string lid_user, std::string pn_user)> migrate_pn_state_to_lid;

  // [durability]
  /// Writes the Signal cache's dirty state now; the failure's text otherwise.
  std::function<Task<std::expected<void, std::string>>(ClientPtr)> flush_signal_cache;
  /// In batched-commit mode: commits everything staged right now, together
  /// with the Signal state (the identity-change recovery needs the staged
  /// batch durable before it flushes). Returns whether the commit was
  /// durable; none when nothing was staged or the client is not batching.
  std::function<Task<std::optional<bool>>(ClientPtr)> commit_staged_now;
  /// In batched-commit mode: commits the staged batch when it is full
  /// (400 entries or 4 MiB). Outside it: nothing.
  std::function<Task<void>(ClientPtr)> commit_staged_if_full;
  /// Whether the client is in batched-commit mode (the offline drain).
  std::function<bool(ClientPtr)> batched_commit_mode;
  /// Outside batched-commit mode: the coalesced Signal flush of `generation`.
  std::function<void(ClientPtr, std::uint64_t generation)> schedule_signal_flush;

  // [bot replies]
  /// Shows an opened bot reply to the client's raw-plaintext observer (when
  /// one is set) before it is decoded.
  std::function<void(ClientPtr, const plaintext::RawPlaintext&)> observe_raw_plaintext;
  /// The 32-byte secret of the own message (chat text, sender text, id):
  /// pending buffer first, then the store. Error: the store read failed.
  std::function<Task<std::expected<std::optional<std::array<std::uint8_t, 32>>, std::string>>(
      ClientPtr, std::string chat, std::string sender, std::string id)>
      find_msg_secret;
  /// The other identity (LID for a phone number and back) of `jid`, bare.
  std::function<Task<std::expected<std::optional<Jid>, std::string>>(ClientPtr, Jid)> alternate_jid;
  /// The application's resolver of original messages (bounded by its own
  /// time-out); none when it has nothing or none is configured.
  std::function<Task<std::optional<std::array<std::uint8_t, 32>>>(ClientPtr, std::string chat, std::string sender,
                                                                  std::string id)>
      resolve_original_message;

  // [diagnostics]
  /// Whether DecryptFailure events are published (they still go only to
  /// subscribers of that kind).
  bool diagnostic_events = true;
};

/// The client's own services (those it has; the others do nothing or
/// answer "unknown").
[[nodiscard]] std::shared_ptr<DecryptHooks> default_decrypt_hooks(const ClientPtr& client);

/// The set installed on `client`; installs default_decrypt_hooks on first use.
[[nodiscard]] std::shared_ptr<const DecryptHooks> installed_decrypt_hooks(const ClientPtr& client);
/// Installs `hooks` on `client` unless a set is installed; the set in force.
std::shared_ptr<const DecryptHooks> install_decrypt_hooks(const ClientPtr& client,
                                                          std::shared_ptr<const DecryptHooks> hooks);

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_DECRYPT_HOOKS_H
