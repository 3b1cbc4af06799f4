// send_resolver.h - what the send and encryption code asks of the client:
// the devices of a direct or group send, device lists, pre-key bundles and
// LID look-ups. The client answers through ClientSendResolver; tests give
// their own.
//
//   auto set = co_await resolver.resolve_direct_devices(to, recipient, own_pn, own_lid, false);
//   auto devices = co_await resolver.fetch_user_devices(users);
//   auto bundles = co_await resolver.fetch_prekey_bundles_mapped(devices);
//   auto lid = co_await resolver.lid_for_phone("15551234567");
#ifndef FERRULE_SRC_CLIENT_CONTEXT_IMPL_SEND_RESOLVER_H
#define FERRULE_SRC_CLIENT_CONTEXT_IMPL_SEND_RESOLVER_H

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/cached_records/group_routing_info.h"
#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/client/sessions/prekey_fetch.h"
#include "ferrule/src/send/resolved_devices.h"

namespace ferrule::client::context_impl {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::support::GeneralError;
using ferrule::ferrobase::support::Task;
using sessions::FetchedBundles;
using sessions::SessionError;

/// Each operation is one asynchronous request of the send path; the
/// implementation is shared by the tasks of one client.
class SendResolver {
 public:
  virtual ~SendResolver() = default;

  /// The devices of a direct message: the recipient's and the own other
  /// devices, shared (and reused for later sends to `recipient` while the
  /// device registry proves them current, unless `force_refresh`).
  [[nodiscard]] virtual Task<
      std::expected<std::shared_ptr<const ferrule::send::ResolvedDevices>, GeneralError>>
  resolve_direct_devices(Jid to, Jid recipient, Jid own_pn, std::optional<Jid> own_lid,
                         bool force_refresh) = 0;
  /// The device JIDs of a group's participants and of the own account;
  /// with `refresh`, every list is re-read from the server first.
  [[nodiscard]] virtual Task<std::expected<std::vector<Jid>, GeneralError>> resolve_group_devices(
      ferrule::ferrobase::cached_records::GroupRoutingInfo group, Jid own, bool refresh) = 0;

  /// The device JIDs of `users` (from the device registry, the server for
  /// the users it does not know), or the fetch's error.
  [[nodiscard]] virtual Task<std::expected<std::vector<Jid>, GeneralError>> fetch_user_devices(
      std::vector<Jid> users) = 0;
  /// The pre-key bundles of `devices`; an error as received.
  [[nodiscard]] virtual Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles(
      std::vector<Jid> devices) = 0;
  /// The same fetch; a server error comes back as a copy of its code
  /// (code, text, type, back-off) without the answer node.
  [[nodiscard]] virtual Task<std::expected<FetchedBundles, SessionError>> fetch_prekey_bundles_mapped(
      std::vector<Jid> devices) = 0;
  /// The LID user of a phone-number user, or none.
  [[nodiscard]] virtual Task<std::optional<std::string>> lid_for_phone(std::string phone) = 0;
};

}  // namespace ferrule::client::context_impl

#endif  // FERRULE_SRC_CLIENT_CONTEXT_IMPL_SEND_RESOLVER_H
