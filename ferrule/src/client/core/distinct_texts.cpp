#include "ferrule/src/client/core/distinct_texts.h"

#include <algorithm>

namespace ferrule::client::core {

SmallTexts distinct_texts(std::span<const std::string> texts) {
  SmallTexts out;
  out.reserve(std::min<std::size_t>(texts.size(), 4));
  for (const auto& text : texts) {
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  return out;
}

std::optional<ferrule::ferrobase::binary::Jid> first_406_entry(
    std::span<const std::pair<ferrule::ferrobase::binary::Jid, std::uint16_t>> entries) {
  for (const auto& [jid, code] : entries) {
    if (code == 406) return jid;
  }
  return std::nullopt;
}

}  // namespace ferrule::client::core
