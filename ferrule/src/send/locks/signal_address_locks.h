// signal_address_locks.h - the per-address Signal locks of the protocol
// client and the LID addressing of device lists.
//
// Encrypting for a device advances the Signal session of its address, and
// so do decrypting a message from it and repairing a session on a retry
// receipt. The client keeps ONE table of asynchronous mutexes, keyed by the
// Signal address text ("user[:device]@server.device"), that every such path
// takes: Client::signal_address_locks() (the caches' session lock table, or
// the client's own one when it was built without caches). The receive
// decryption locks the sender's address there; the sends lock every device
// they encrypt for.
//
//   auto targets = co_await resolve_lid_jids(lid_resolver_of(client), devices);   // LID form where known
//   auto guards = co_await lock_device_sessions(*client, sorted_distinct(targets));
//   ... encrypt, build the stanza ...
//   guards.release();   // or let it go out of scope; write the stanza after
//
// Lock order: callers that lock several addresses pass them sorted in the
// JID order and without duplicates (prepare_peer_devices, or the sorted
// list of a direct send), so that two tasks sharing addresses take them in
// the same order. lock_device_sessions takes an address that a list names
// twice only once (a second lock would wait forever on the first guard).
#ifndef FERRULE_SRC_SEND_LOCKS_SIGNAL_ADDRESS_LOCKS_H
#define FERRULE_SRC_SEND_LOCKS_SIGNAL_ADDRESS_LOCKS_H

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/lock_tables.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::locks {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::Task;

/// The held locks of one list of addresses, in the order they were taken.
/// Dropping it (or release()) unlocks them all.
class AddressGuards {
 public:
  AddressGuards() = default;
  explicit AddressGuards(std::vector<ferrule::cache::HeldLock> held) : held_(std::move(held)) {}
  AddressGuards(AddressGuards&&) noexcept = default;
  AddressGuards& operator=(AddressGuards&&) noexcept = default;
  AddressGuards(const AddressGuards&) = delete;
  AddressGuards& operator=(const AddressGuards&) = delete;
  ~AddressGuards() = default;

  /// Number of distinct addresses held.
  [[nodiscard]] std::size_t size() const noexcept { return held_.size(); }
  [[nodiscard]] bool empty() const noexcept { return held_.empty(); }
  /// Unlocks everything now, in acquisition order.
  void release() noexcept;

 private:
  std::vector<ferrule::cache::HeldLock> held_;
};

/// The Signal protocol-address text of a device: the user, ":" and the
/// device number when it is not 0, "@", the server, ".", the device number
/// (0 for device 0). The key of the device's lock.
[[nodiscard]] std::string signal_address_text(const Jid& device);

/// The client's one lock table (Client::signal_address_locks()).
[[nodiscard]] ferrule::cache::SessionLockTable address_lock_table(const ferrule::client::Client& client);

/// Locks the address of every device of `devices` in `table`, in list
/// order, one at a time, each wait holding the guards already taken. An
/// address named again later in the list is skipped. An empty list does
/// not touch the table. Never fails.
[[nodiscard]] Task<AddressGuards> lock_device_sessions(ferrule::cache::SessionLockTable table,
                                                       std::vector<Jid> devices);
/// The same over the client's one table.
[[nodiscard]] Task<AddressGuards> lock_device_sessions(const ferrule::client::Client& client,
                                                       std::vector<Jid> devices);
/// Locks one address (the receive decryption and the retry repair of one
/// sender) in the client's table.
[[nodiscard]] Task<ferrule::cache::HeldLock> lock_address(const ferrule::client::Client& client, Jid device);

/// Maps a JID to its LID form (same device) when the LID is known, else
/// returns it unchanged. Never fails.
using LidResolver = std::function<Task<Jid>(Jid)>;

/// The client's resolver: a phone-number or hosted JID whose user the
/// client's LID/phone-number cache knows becomes its LID (or hosted LID)
/// JID with the same device; anything else unchanged. Cache only, no
/// network. Holds the client weakly.
[[nodiscard]] LidResolver lid_resolver_of(const std::shared_ptr<ferrule::client::Client>& client);

/// Each JID mapped through `resolve`, one after the other (never
/// concurrently); same length and order. An empty resolver maps nothing.
[[nodiscard]] Task<std::vector<Jid>> resolve_lid_jids(LidResolver resolve, std::vector<Jid> jids);

/// Sorted in the JID order, consecutive duplicates removed.
[[nodiscard]] std::vector<Jid> sorted_distinct(std::vector<Jid> jids);

/// The device list of a peer send: resolve_lid_jids, then sorted_distinct.
[[nodiscard]] Task<std::vector<Jid>> prepare_peer_devices(LidResolver resolve, std::vector<Jid> jids);

}  // namespace ferrule::send::locks

#endif  // FERRULE_SRC_SEND_LOCKS_SIGNAL_ADDRESS_LOCKS_H
