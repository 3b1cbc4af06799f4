// jid_pair.cpp - the two-slot JID collector.
#include "ferrule/ferrobase/src/history_sync/jid_pair.h"

namespace ferrule::ferrobase::history_sync {

bool same_address(const binary::Jid& a, const binary::Jid& b) noexcept {
  if (a.user.view() != b.user.view() || a.server != b.server || a.device != b.device ||
      a.integrator != b.integrator) {
    return false;
  }
  switch (a.server) {
    case binary::JidServer::Pn:
    case binary::JidServer::Lid:
    case binary::JidServer::Hosted:
    case binary::JidServer::HostedLid:
      return true;
    default:
      return a.agent == b.agent;
  }
}

void JidPair::insert(const binary::Jid& jid) {
  if ((first_ && same_address(*first_, jid)) || (second_ && same_address(*second_, jid))) return;
  if (!first_) {
    first_ = jid;
  } else if (!second_) {
    second_ = jid;
  }
}

}  // namespace ferrule::ferrobase::history_sync
