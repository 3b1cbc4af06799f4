// direct_route.cpp - the direct route as the entry calls it.
#include <memory>
#include <utility>
#include <vector>

#include "ferrule/src/client/send_wiring/route_adapters.h"
#include "ferrule/src/send/direct/direct_send.h"
#include "ferrule/src/send/group/phash_context.h"

namespace ferrule::client::send_wiring {

using ferrule::ferrobase::binary::Jid;

Task<SendResult<PreparedSend>> direct_route(ferrule::send::entry::DirectRouteRequest request) {
  auto preparing = ferrule::send::prepare_direct_send(request.request);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared).error());
  PreparedSend out = std::move(*prepared);
  if (out.phash && !out.ack_check) {
    // The chat of the waiter is the stanza's destination (the LID form when
    // the route addressed the recipient by LID).
    Jid chat = request.request.to;
    if (const auto* to = out.stanza.attrs.find("to"); to != nullptr && to->jid() != nullptr) chat = *to->jid();
    auto addressed = std::make_shared<const std::vector<Jid>>(out.addressed_devices);
    std::shared_ptr<const std::vector<Jid>> resolved;
    if (out.resolved_devices) resolved = {out.resolved_devices, &out.resolved_devices->devices()};
    out.ack_check = ferrule::send::group::direct_phash_check(std::move(chat), *out.phash, std::move(addressed),
                                                             std::move(resolved), request.generation);
  }
  co_return out;
}

}  // namespace ferrule::client::send_wiring
