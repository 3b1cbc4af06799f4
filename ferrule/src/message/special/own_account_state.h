// own_account_state.h - what the client keeps for the protocol messages that
// only the account's own devices may send: whether an app-state sync key has
// arrived (with the event that wakes its waiters), the key ids this client
// asked its other devices for, and the services the own-account steps and
// the app-state key share call on the rest of the client.
//
//   auto state = OwnAccountState::install(client, std::move(services));   // once, at assembly
//   auto listener = OwnAccountState::of(client)->app_state_key_event().listen();
//   if (!OwnAccountState::of(client)->app_state_keys_present()) co_await listener->wait();
//
// Every service may be left empty: an empty one is "not available" (logged
// where it is needed), so a client assembled without a part still handles
// its messages.
#ifndef FERRULE_SRC_MESSAGE_SPECIAL_OWN_ACCOUNT_STATE_H
#define FERRULE_SRC_MESSAGE_SPECIAL_OWN_ACCOUNT_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/stanza/learning_source.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/notify_event.h"
#include "ferrule/src/message/message_info.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client
namespace ferrule::client::lid_pn {
class LidPnMapping;
}  // namespace ferrule::client::lid_pn
namespace ferrule::ferroschema {
class Message;
class PeerDataOperationRequestResponseMessage;
}  // namespace ferrule::ferroschema

namespace ferrule::message::special {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using ClientPtr = std::shared_ptr<ferrule::client::Client>;
using InfoPtr = std::shared_ptr<const MessageInfo>;
using KeyId = std::vector<std::uint8_t>;

/// Bounds applied to what the own-account messages carry, before use.
inline constexpr std::size_t kMaxSharedKeys = 256;
inline constexpr std::size_t kMaxRequestedKeys = 256;
inline constexpr std::size_t kMaxKeyIdBytes = 64;
/// The length of an app-state sync key's data.
inline constexpr std::size_t kSyncKeyDataBytes = 32;
inline constexpr std::size_t kMaxMigrationMappings = 10'000;
/// Key ids remembered as asked for at most (the oldest are forgotten).
inline constexpr std::size_t kMaxOutstandingRequests = 1024;

/// An own device's app-state key request, answered after the dispatch
/// decision of the message that carried it.
struct PendingKeyRequest {
  /// The requesting device (the message's sender).
  Jid requester;
  /// The requested ids in request order; none for an entry without id bytes.
  std::vector<std::optional<KeyId>> key_ids;
};

/// One LID migration pair: decimal user texts.
struct MigrationPair {
  std::string lid;
  std::string phone;
  friend bool operator==(const MigrationPair&, const MigrationPair&) = default;
};

/// What the own-account steps and the key share call on the rest of the client.
struct OwnAccountServices {
  /// Applies the phone's LID migration pairs from `sender` with `source`
  /// (cache, store, migration of phone-keyed state, follow-ups). False when
  /// refused. Empty: the pairs are dropped with a warning.
  std::function<Task<bool>(ClientPtr, Jid sender, std::vector<MigrationPair>, ferrule::ferrobase::stanza::LearningSource)>
      apply_migration_pairs;
  /// Applies the phone's answer to a peer data operation. Empty: ignored.
  std::function<Task<void>(ClientPtr, std::shared_ptr<const ferrule::ferroschema::PeerDataOperationRequestResponseMessage>,
                           InfoPtr)>
      handle_pdo_response;
  /// Sends the "hist_sync" receipt of a message id. Empty: the history-sync
  /// protocol receipt to the own phone-number JID.
  std::function<Task<void>(ClientPtr, std::string message_id)> send_hist_sync_receipt;

  /// Makes sure Signal sessions exist with `device` (syncing its device
  /// list first). Empty: not available (the attempt fails).
  std::function<Task<std::expected<void, GeneralError>>(ClientPtr, Jid device)> ensure_sessions;
  /// Sends `message` to the own device `to` under `id` through the send
  /// path. Empty: not available (the attempt fails).
  std::function<Task<std::expected<void, GeneralError>>(ClientPtr, Jid to, std::string id,
                                                        std::shared_ptr<const ferrule::ferroschema::Message>)>
      send_message;
  /// Whether the client is in batched-commit mode (the offline drain).
  /// Empty: the installed commit batch's drain flag.
  std::function<bool(const ClientPtr&)> batched_commit_mode;
  /// Whether a send failure only says the connection is gone (the answer is
  /// then sent again on the next connection). Empty: the client and request
  /// error classification of the error's chain.
  std::function<bool(const GeneralError&)> is_transient;
};

/// `services` with its LID migration step going to `mapping`'s handling of
/// the phone's migration sync (which checks the sender again, stores the
/// pairs and moves phone-keyed state in the background). The mapping is
/// held weakly.
[[nodiscard]] OwnAccountServices with_lid_mapping(OwnAccountServices services,
                                                  std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping);

class OwnAccountState {
 public:
  /// Makes the client's state with `services` and installs it; when one is
  /// installed already, that one is returned unchanged.
  static std::shared_ptr<OwnAccountState> install(const ClientPtr& client, OwnAccountServices services = {});
  /// The client's state, made with no services when none is installed.
  [[nodiscard]] static std::shared_ptr<OwnAccountState> of(const ClientPtr& client);

  OwnAccountState(asio::any_io_executor executor, OwnAccountServices services);
  OwnAccountState(const OwnAccountState&) = delete;
  OwnAccountState& operator=(const OwnAccountState&) = delete;

  [[nodiscard]] const OwnAccountServices& services() const noexcept { return services_; }

  /// Whether an app-state sync key arrived from an own device.
  [[nodiscard]] bool app_state_keys_present() const noexcept { return keys_present_.load(); }
  /// Sets the flag, then wakes every listener of app_state_key_event (so a
  /// woken waiter sees the flag).
  void mark_app_state_keys_present();
  /// Woken each time keys arrive. Listen before reading the flag.
  [[nodiscard]] ferrule::client::NotifyEvent& app_state_key_event() noexcept { return key_event_; }

  /// Remembers ids this client asked its devices for (bounded: the oldest
  /// are forgotten beyond kMaxOutstandingRequests).
  [[nodiscard]] Task<void> note_requested(std::vector<KeyId> ids);
  /// Forgets ids that arrived.
  [[nodiscard]] Task<void> forget_requested(std::vector<KeyId> ids);
  /// Whether `id` is still asked for.
  [[nodiscard]] Task<bool> is_requested(KeyId id);

  /// Answers of own devices' key requests started so far.
  [[nodiscard]] std::uint64_t key_shares_started() const noexcept { return key_shares_started_.load(); }
  void count_key_share_started() noexcept { key_shares_started_.fetch_add(1); }

 private:
  OwnAccountServices services_;
  std::atomic<bool> keys_present_{false};
  ferrule::client::NotifyEvent key_event_;
  ferrule::ferrobase::support::AsyncMutex requested_lock_;
  std::set<KeyId> requested_;
  std::vector<KeyId> requested_order_;
  std::atomic<std::uint64_t> key_shares_started_{0};
};

}  // namespace ferrule::message::special

#endif  // FERRULE_SRC_MESSAGE_SPECIAL_OWN_ACCOUNT_STATE_H
