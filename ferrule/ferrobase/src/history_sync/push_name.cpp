#include "ferrule/ferrobase/src/history_sync/push_name.h"

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/history_sync/detail/scan_log.h"

namespace ferrule::ferrobase::history_sync {

namespace {

using binary::JidServer;

// Whether `text` is a decimal number below 256, with one leading "+" allowed.
bool is_agent_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value < 256;
}

// Whether the entry id names the own user.
bool id_matches(std::string_view id, std::string_view own_user) {
  const auto at = id.find('@');
  if (at == std::string_view::npos) return id == own_user;
  const auto server = binary::jid::parse_server(id.substr(at + 1));
  if (!server || (*server != JidServer::Pn && *server != JidServer::Hosted)) return false;
  std::string_view user = id.substr(0, at);
  user = user.substr(0, user.find(':'));
  if (const auto dot = user.rfind('.'); dot != std::string_view::npos && is_agent_number(user.substr(dot + 1))) {
    user = user.substr(0, dot);
  }
  return user == own_user;
}

}  // namespace

std::optional<std::string> find_own_push_name(ByteView entry, std::string_view own_user) {
  bool matched = false;
  std::optional<std::string_view> push_name;
  WireCursor cursor(entry);
  WireField field;
  while (true) {
    const WireStep step = cursor.next(field);
    if (step == WireStep::End) break;
    if (step != WireStep::Field) {
      detail::warn_if_unknown_wire_type(step, field);
      return std::nullopt;
    }
    if (field.wire_type != kWireLen || (field.number != 1 && field.number != 2)) continue;
    const auto text = utf8_text(field.value);
    if (!text) return std::nullopt;
    if (field.number == 2) {
      push_name = *text;
      continue;
    }
    if (!id_matches(*text, own_user)) return std::nullopt;
    matched = true;
  }
  if (!matched || !push_name || *push_name == "-") return std::nullopt;
  return std::string(*push_name);
}

}  // namespace ferrule::ferrobase::history_sync
