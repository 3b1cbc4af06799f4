// decrypt_context.h - what the client's Signal envelope decryption works
// on: the device record and the Signal cache (through the store adapter),
// the per-address session locks shared with the send, receive, retry and
// migration paths, the LID resolution and phone-number-to-LID migration of
// the LID/phone-number mapping, and the durable flush of the Signal state.
//
//   auto context = decrypt_context_for(*client, mapping, flush);
//   auto key = co_await decrypt_call_key(context, sender, payload);
#ifndef FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_CONTEXT_H
#define FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_CONTEXT_H

#include <expected>
#include <functional>
#include <memory>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/client/lid_pn/lid_pn_mapping.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::features::signal {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

/// Shared handles only; copying a context is cheap.
struct DecryptContext {
  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence;
  std::shared_ptr<ferrule::ferrobase::store::SignalCache> cache;
  /// Keyed by the Signal address text; the same table every path uses.
  ferrule::cache::SessionLockTable session_locks =
      ferrule::cache::new_session_lock_table(ferrule::cache::kDefaultSessionLockCapacity);
  /// A phone-number JID turned into its LID (same device) when the LID is
  /// known, else the JID unchanged. Empty: every JID stays as it is.
  std::function<Task<Jid>(Jid)> resolve_lid_jid;
  /// Moves a phone-number user's sessions and identities to its LID (both
  /// given as device-0 JIDs) in the Signal cache and counts what moved.
  /// Empty: nothing is ever moved.
  std::function<Task<ferrule::client::lid_pn::SignalMigrationCounts>(Jid phone, Jid lid)> migrate_signal_state;
  /// Makes the Signal cache durable (while the offline drain runs, through
  /// its commit). Empty: the cache is flushed to the device record's store.
  std::function<Task<std::expected<void, GeneralError>>()> flush;
};

/// The context of `client` (its persistence manager, Signal cache and
/// session locks), with LID resolution and migration by `mapping` (none:
/// neither) and `flush` (empty: the plain cache flush).
[[nodiscard]] DecryptContext decrypt_context_for(
    const ferrule::client::Client& client, std::shared_ptr<ferrule::client::lid_pn::LidPnMapping> mapping,
    std::function<Task<std::expected<void, GeneralError>>()> flush = {});

/// Runs the context's durable flush.
[[nodiscard]] Task<std::expected<void, GeneralError>> flush_signal_state(const DecryptContext& context);

}  // namespace ferrule::features::signal

#endif  // FERRULE_SRC_FEATURES_SIGNAL_DECRYPT_CONTEXT_H
