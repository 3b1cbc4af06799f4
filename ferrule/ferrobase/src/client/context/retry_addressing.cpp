#include "ferrule/ferrobase/src/client/context/retry_addressing.h"

namespace ferrule::ferrobase::client::context {
namespace {

using binary::JidServer;

std::unexpected<RetryAddressingError> ra_refuse(std::string_view text) {
  return std::unexpected(RetryAddressingError(text));
}

}  // namespace

std::string_view to_text(RetryAddressingMode mode) noexcept { return mode == RetryAddressingMode::Lid ? "lid" : "pn"; }

bool is_user_jid(const Jid& jid) noexcept {
  if (jid.user.view().empty()) return false;
  switch (jid.server) {
    case JidServer::Pn:
    case JidServer::Lid:
    case JidServer::Hosted:
    case JidServer::HostedLid:
    case JidServer::Bot: return true;
    default: return false;
  }
}

std::expected<void, RetryAddressingError> RetryAddressing::validate(const Jid& encryption_target) const {
  if (!is_user_jid(encryption_target)) return ra_refuse("pairwise retry encryption target must be a user device JID");
  if (const auto* p = std::get_if<Participant>(&target)) {
    if (!is_user_jid(p->participant)) return ra_refuse("participant retry target must be a user device JID");
    if (p->to.server == JidServer::Group) {
      if (!p->addressing_mode) return ra_refuse("group retry requires an addressing mode");
      return {};
    }
    if (p->to.server == JidServer::Broadcast && p->to.user.view() != "status") {
      if (p->addressing_mode) return ra_refuse("broadcast retry must not carry a group addressing mode");
      return {};
    }
    return ra_refuse("participant retry destination must be a group or broadcast list");
  }
  const auto& d = std::get<Direct>(target);
  if (!is_user_jid(d.to)) return ra_refuse("direct retry destination must be a user JID");
  if (d.recipient && !is_user_jid(*d.recipient)) return ra_refuse("direct retry recipient must be a user JID");
  return {};
}

}  // namespace ferrule::ferrobase::client::context
