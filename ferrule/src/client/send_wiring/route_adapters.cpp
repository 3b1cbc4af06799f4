// route_adapters.cpp - the group and peer routes as the entry calls them.
#include "ferrule/src/client/send_wiring/route_adapters.h"

#include <memory>
#include <utility>
#include <vector>

#include "ferrule/src/send/group/group_send.h"
#include "ferrule/src/send/group/phash_context.h"
#include "ferrule/src/send/peer/peer_send.h"

namespace ferrule::client::send_wiring {

namespace {

using ferrule::ferrobase::binary::Jid;

}  // namespace

Task<SendResult<PreparedSend>> group_route(ferrule::send::entry::GroupRouteRequest request) {
  auto client = request.client;
  // Read before the route begins: a repair later checks that no user it
  // resends to changed since.
  const auto markers = ferrule::send::group::read_change_markers(*client);
  const auto message = request.message;  // kept alive across the route
  ferrule::send::group::GroupSendRequest group{.client = client,
                                               .group = request.group,
                                               .message = message,
                                               .message_id = request.id,
                                               .extra_nodes = std::move(request.extra_nodes),
                                               .edit = request.edit,
                                               .refresh_group_metadata = request.refresh_group_metadata,
                                               .force_device_refresh = request.force_device_refresh,
                                               .skip_sent_record = request.skip_sent_record};
  auto preparing = ferrule::send::group::prepare_group_send(std::move(group));
  auto outcome = co_await std::move(preparing);
  if (!outcome) co_return std::unexpected(std::move(outcome).error());

  PreparedSend out;
  if (outcome->phash) {
    out.ack_check = ferrule::send::group::group_phash_check(request.group, *outcome->phash, *outcome, markers,
                                                            request.generation);
  }
  out.stanza = std::move(outcome->stanza);
  out.phash = outcome->phash;
  out.reached_devices = outcome->reached_devices ? outcome->reached_devices
                                                 : std::make_shared<const std::vector<Jid>>();
  out.sender_identity = outcome->sender;
  out.message_secret = outcome->message_secret;
  out.chat_lock = std::move(outcome->group_lock);
  if (outcome->sender_key_update) {
    out.after_write = [client, update = std::move(outcome->sender_key_update)]() mutable {
      return ferrule::send::group::finish_group_send(client, std::move(update));
    };
  }
  co_return out;
}

Task<SendResult<PreparedSend>> peer_route(ferrule::send::entry::PeerRouteRequest request) {
  const auto message = request.message;  // kept alive across the route
  auto preparing = ferrule::send::peer::prepare_peer_message(request.client, request.to, *message, request.id);
  auto stanza = co_await std::move(preparing);
  if (!stanza) co_return std::unexpected(std::move(stanza).error());
  PreparedSend out;
  out.stanza = std::move(*stanza);
  co_return out;
}

}  // namespace ferrule::client::send_wiring
