// sender_key_host.h - what the own sender-key operations use of their
// client: its caches (per-chat locks, the sender-key device cache, the
// LID/phone-number pairs), the store's tracking rows, the Signal cache, the
// account's own JIDs, and the step that makes Signal state durable.
//
//   SenderKeyHost host = client_sender_key_host(client);   // client_host.h
//   co_await rotate_sender_key_on_participant_remove(host, group, removed);
#ifndef FERRULE_SRC_CLIENT_SENDER_KEYS_SENDER_KEY_HOST_H
#define FERRULE_SRC_CLIENT_SENDER_KEYS_SENDER_KEY_HOST_H

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/sender_key_device_cache/sender_key_tracking.h"

namespace ferrule::client::sender_keys {

using ferrule::ferrobase::binary::Jid;

/// The account's own JIDs (each with the own device number), as the device
/// record says; either may be unknown.
struct OwnAccount {
  std::optional<Jid> pn;
  std::optional<Jid> lid;
};

/// The other address form of a user: given a user text and whether it is a
/// LID, the same person's phone-number user (for a LID) or LID user (for a
/// phone number), or none when the pair is unknown.
using CounterpartLookup =
    std::function<ferrule::ferrobase::support::Task<std::optional<std::string>>(std::string user, bool is_lid)>;

struct SenderKeyHost {
  /// The client's caches: `chat_locks` and `sender_keys` are used (a
  /// missing `sender_keys` skips the cache steps). Required.
  std::shared_ptr<const ferrule::cache::ClientCaches> caches;
  /// The store's sender_key_devices rows of the account. Required.
  std::shared_ptr<ferrule::sender_key_device_cache::SenderKeyRows> rows;
  /// Deletes a sender-key record by its name from the Signal cache (marked
  /// for the next flush). Empty: no records to delete.
  std::function<ferrule::ferrobase::support::Task<void>(std::string name)> delete_sender_key;
  /// Reads the device record (never waits for a change in progress).
  std::function<OwnAccount()> own_account;
  /// Empty: no pairs known (removed users are compared as given).
  CounterpartLookup counterpart;
  /// Makes the Signal state durable (the drain commit while a drain runs,
  /// else a flush), logging its own failure with the label. Empty: nothing.
  std::function<ferrule::ferrobase::support::Task<void>(std::string label)> make_durable;
};

}  // namespace ferrule::client::sender_keys

#endif  // FERRULE_SRC_CLIENT_SENDER_KEYS_SENDER_KEY_HOST_H
