// group_services.h - what the group and status sends use of parts of the
// client that are set up after the send pipeline: the device registry the
// device-list code works on (the same device topology and locks), and the
// drop of a user's cached device list.
//
//   // at build time, by the send wiring (after the lifecycle services exist):
//   group::install_group_send_services(*client, std::make_shared<const GroupSendServices>(services));
//   // in a send:
//   auto registry = group::group_registry(client);
//
// Without installed services a client gets a registry over its own store
// and caches (tests and tools; its device topology is then the send's own).
#ifndef FERRULE_SRC_SEND_GROUP_GROUP_SERVICES_H
#define FERRULE_SRC_SEND_GROUP_GROUP_SERVICES_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/clock.h"
#include "ferrule/src/client/device_registry/registry_context.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::send::group {

/// The outcomes of recent group device refreshes, per (connection
/// generation, group): a refresh answers again from here until its entry
/// expires (60 s after a success, 5 s after a failure). Thread-safe.
class RefreshResults {
 public:
  using TimePoint = ferrule::ferrobase::support::Clock::TimePoint;
  /// The stored outcome when it has not expired at `now`.
  [[nodiscard]] std::optional<bool> get(std::uint64_t generation, const std::string& group,
                                        TimePoint now) const;
  /// Stores `refreshed` until `until`; expired entries go.
  void put(std::uint64_t generation, std::string group, bool refreshed, TimePoint until, TimePoint now);
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    bool refreshed = false;
    TimePoint until{};
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::uint64_t, std::string>, Entry> entries_;
};

struct GroupSendServices {
  /// The client's device registry (its client filled in).
  std::function<ferrule::client::device_registry::RegistryContext(
      const std::shared_ptr<ferrule::client::Client>&)>
      registry;
  /// Drops the cached device list of the user text `user` (memory and store).
  std::function<ferrule::ferrobase::support::Task<void>(std::shared_ptr<ferrule::client::Client>,
                                                        std::string user)>
      invalidate_device_cache;
  /// The group refreshes' outcomes of this client.
  std::shared_ptr<RefreshResults> refresh_results = std::make_shared<RefreshResults>();
};

/// The refresh outcomes of `client` (kept with its group-send services).
[[nodiscard]] std::shared_ptr<RefreshResults> refresh_results(
    const std::shared_ptr<ferrule::client::Client>& client);

/// Installs `services` on `client` unless some are installed; false then.
bool install_group_send_services(ferrule::client::Client& client,
                                 std::shared_ptr<const GroupSendServices> services);

/// The registry of `client` (see the file comment).
[[nodiscard]] ferrule::client::device_registry::RegistryContext group_registry(
    const std::shared_ptr<ferrule::client::Client>& client);

/// Drops `user`'s cached device list: through the installed services, else
/// from the client's device-list cache and store.
[[nodiscard]] ferrule::ferrobase::support::Task<void> invalidate_device_cache(
    std::shared_ptr<ferrule::client::Client> client, std::string user);

}  // namespace ferrule::send::group

#endif  // FERRULE_SRC_SEND_GROUP_GROUP_SERVICES_H
