// group_refresh_registry.h - the per-connection tables of the send path's
// group device refresh: one gate per (connection generation, group) that
// lets one refresh of a group run at a time, and the waiters that wait for
// a refresh to answer them.
//
//   auto gate = registry.gate(generation, group);   // only while generation is current
//   auto hold = co_await gate->lock();
//   ... refresh ...
//   registry.remove_gate_if_same(generation, group, gate);
//
// reset() (Client::reset_connection_maps) runs when a connection ends: the
// gates are forgotten (a holder keeps using its own; the next refresh under
// the new generation gets a new one) and every waiter is released, so its
// task sees the hand-over closed instead of waiting for an answer that will
// not come. The tables' mutexes are held for one table operation only;
// waiters are released after their mutex is let go.
#ifndef FERRULE_SRC_CLIENT_REGISTRIES_GROUP_REFRESH_REGISTRY_H
#define FERRULE_SRC_CLIENT_REGISTRIES_GROUP_REFRESH_REGISTRY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/ferrobase/support/async_lock.h"
#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::client::registries {

using ferrule::ferrobase::binary::Jid;

/// The gate of one group's refresh.
using RefreshGate = std::shared_ptr<ferrule::ferrobase::support::AsyncMutex>;
/// The answering end of one waiter: true when the group's devices were
/// refreshed. Dropped unsent, it closes the hand-over.
using RefreshResponder = ferrule::ferrobase::runtime::OneShotSender<bool>;

/// Whether two group JIDs name the same gate: equal user, server, device
/// and integrator, and equal agent except on the user, LID and the two
/// hosted servers (where the agent is not part of the address).
[[nodiscard]] bool same_gate_jid(const Jid& a, const Jid& b) noexcept;

class GroupRefreshRegistry {
 public:
  GroupRefreshRegistry();

  /// The gate of `group` under `generation`, made and kept on first use.
  [[nodiscard]] RefreshGate gate(std::uint64_t generation, const Jid& group);
  /// Forgets the gate of (`generation`, `group`) when it is `gate` itself
  /// (the same object); an emptied table starts over with fresh hash keys.
  void remove_gate_if_same(std::uint64_t generation, const Jid& group, const RefreshGate& gate);
  /// The gates kept now (tests and diagnostics).
  [[nodiscard]] std::size_t gate_count() const;

  /// Keeps `responder` under `key`, replacing (and so closing) an earlier
  /// one under the same key.
  void add_waiter(std::string key, RefreshResponder responder);
  /// Takes the responder under `key` out, or an empty one.
  [[nodiscard]] RefreshResponder take_waiter(const std::string& key);
  [[nodiscard]] std::size_t waiter_count() const;

  /// The connection ended: both tables start over empty (fresh hash keys),
  /// and every taken waiter is released once the mutex is let go.
  void reset();

 private:
  struct GateKey {
    std::uint64_t generation;
    Jid group;
  };
  struct GateKeyHash {
    ferrule::ferrobase::support::SipKey key;
    std::size_t operator()(const GateKey& k) const noexcept;
  };
  struct GateKeyEqual {
    bool operator()(const GateKey& a, const GateKey& b) const noexcept {
      return a.generation == b.generation && same_gate_jid(a.group, b.group);
    }
  };
  struct TextHash {
    ferrule::ferrobase::support::SipKey key;
    std::size_t operator()(const std::string& text) const noexcept;
  };
  using GateTable = std::unordered_map<GateKey, RefreshGate, GateKeyHash, GateKeyEqual>;
  using WaiterTable = std::unordered_map<std::string, RefreshResponder, TextHash>;

  [[nodiscard]] static GateTable fresh_gates();
  [[nodiscard]] static WaiterTable fresh_waiters();

  mutable std::mutex gates_mutex_;
  GateTable gates_;
  mutable std::mutex waiters_mutex_;
  WaiterTable waiters_;
};

}  // namespace ferrule::client::registries

#endif  // FERRULE_SRC_CLIENT_REGISTRIES_GROUP_REFRESH_REGISTRY_H
