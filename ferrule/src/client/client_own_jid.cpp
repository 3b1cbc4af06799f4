// client_own_jid.cpp - whether a JID names one of the account's own devices.
#include "ferrule/src/client/client.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

namespace {

/// The agent byte tells accounts apart only outside the user, LID and
/// hosted servers.
bool own_jid_agent_ignored(JidServer server) noexcept {
  return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
         server == JidServer::HostedLid;
}

bool same_account(const Jid& jid, const std::optional<Jid>& own) noexcept {
  if (!own) return false;
  if (jid.user.view() != own->user.view() || jid.server != own->server || jid.integrator != own->integrator)
    return false;
  return own_jid_agent_ignored(jid.server) || jid.agent == own->agent;
}

}  // namespace

bool Client::is_own_jid(const Jid& jid) const {
  if (!persistence_) return false;
  const auto device = persistence_->device_snapshot();
  if (!device) return false;
  return same_account(jid, device->pn) || same_account(jid, device->lid);
}

}  // namespace ferrule::client
