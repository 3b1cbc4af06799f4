#include "ferrule/src/handlers/redacted_ids.h"

#include <cstdio>

namespace ferrule::handlers {

using ferrule::ferrobase::binary::Jid;

std::string redacted_id(std::string_view value) {
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016llx",
                static_cast<unsigned long long>(ferrule::ferrobase::binary::jid::log_pseudonym(value)));
  return "id#" + std::string(digits, 16);
}

std::string redacted_jid(const Jid& jid) {
  if (jid.user.view().empty()) return jid.to_string();
  Jid hidden = jid;
  hidden.user = ferrule::ferrobase::binary::CompactText(redacted_id(jid.user.view()));
  return hidden.to_string();
}

std::string redacted_jid_text(std::string_view text) {
  if (const auto jid = Jid::parse(text); jid && !jid->user.view().empty()) return redacted_jid(*jid);
  return redacted_id(text);
}

}  // namespace ferrule::handlers
