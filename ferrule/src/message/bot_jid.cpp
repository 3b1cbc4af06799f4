#include "ferrule/src/message/bot_jid.h"

namespace ferrule::message {
namespace {

using ferrobase::binary::Jid;
using ferrobase::binary::JidServer;

/// The user-number prefixes of the bots that live on the user server.
constexpr std::string_view kBotUserPrefixes[] = {"1313555", "131655500"};

}  // namespace

bool is_bot_jid(const Jid& jid) noexcept {
  if (jid.server == JidServer::Bot) return true;
  if (jid.server != JidServer::Pn || jid.device != 0) return false;
  const std::string_view user = jid.user.view();
  for (const auto prefix : kBotUserPrefixes) {
    if (user.starts_with(prefix)) return true;
  }
  return false;
}

bool is_bot_jid_text(std::string_view text) {
  const auto jid = Jid::parse(text);
  return jid.has_value() && is_bot_jid(*jid);
}

}  // namespace ferrule::message
