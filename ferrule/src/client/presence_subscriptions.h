// presence_subscriptions.h - the contacts whose presence the client has
// subscribed to, kept so that the subscriptions can be made again after a
// reconnect.
//
//   client->presence_subscriptions().insert(contact);
//   for (const auto& jid : client->presence_subscriptions().list()) resubscribe(jid);
//
// JIDs are compared whole (user, server, device, agent, integrator): two
// devices of one user are two entries. Each operation holds the set's mutex
// for itself only.
#ifndef FERRULE_SRC_CLIENT_PRESENCE_SUBSCRIPTIONS_H
#define FERRULE_SRC_CLIENT_PRESENCE_SUBSCRIPTIONS_H

#include <cstddef>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::client {

class PresenceSubscriptions {
 public:
  /// Adds `jid`; a JID already present stays once.
  void insert(const ferrule::ferrobase::binary::Jid& jid);
  /// Whether `jid` is subscribed.
  [[nodiscard]] bool contains(const ferrule::ferrobase::binary::Jid& jid) const;
  /// A copy of every subscribed JID, in no defined order.
  [[nodiscard]] std::vector<ferrule::ferrobase::binary::Jid> list() const;
  [[nodiscard]] std::size_t size() const;

 private:
  struct JidHash {
    std::size_t operator()(const ferrule::ferrobase::binary::Jid& jid) const noexcept;
  };
  mutable std::mutex mutex_;
  std::unordered_set<ferrule::ferrobase::binary::Jid, JidHash> jids_;
};

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_PRESENCE_SUBSCRIPTIONS_H
