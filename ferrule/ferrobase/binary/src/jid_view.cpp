// jid_view.cpp - the zero-copy JID split and the JID factories from a user.
#include "ferrule/ferrobase/binary/src/jid_view.h"

namespace ferrule::ferrobase::binary {
namespace {

/// A decimal number of at most `max`, one leading "+" allowed.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return value;
}

}  // namespace

Jid Jid::with_user(std::string_view user) { return with_user_server(user, JidServer::Pn); }

Jid Jid::with_user_server(std::string_view user, JidServer server) {
  return Jid{CompactText(user), server, 0, 0, 0};
}

namespace jid {

std::optional<Jid> JidView::to_jid() const {
  if (!server) return std::nullopt;
  return Jid{CompactText(user), *server, agent, device, integrator};
}

JidView parse_view(std::string_view text) noexcept {
  JidView view;
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) return view;
  const auto server = parse_server(text.substr(at + 1));
  if (!server) return view;
  view.server = server;

  std::string_view user = text.substr(0, at);
  if (const auto colon = user.rfind(':'); colon != std::string_view::npos) {
    if (const auto device = parse_decimal(user.substr(colon + 1), 0xFFFF)) {
      view.device = static_cast<std::uint16_t>(*device);
    }
    user = user.substr(0, colon);
  }
  if (*server != JidServer::Lid) {
    if (const auto dot = user.rfind('.'); dot != std::string_view::npos) {
      if (const auto agent = parse_decimal(user.substr(dot + 1), 0xFF)) {
        view.agent = static_cast<std::uint8_t>(*agent);
        user = user.substr(0, dot);
      }
    }
  }
  view.user = user;
  return view;
}

}  // namespace jid
}  // namespace ferrule::ferrobase::binary
