// prepared_send.cpp - the texts of the stanza types a caller can name.
#include "ferrule/src/send/stanza/prepared_send.h"

#include <array>

namespace ferrule::send {

namespace {
constexpr std::array<std::string_view, 6> kStanzaTypeTexts = {"text", "media", "reaction", "poll", "event", "pay"};
}  // namespace

std::string_view stanza_type_text(MessageStanzaType type) noexcept {
  const auto index = static_cast<std::size_t>(type);
  return index < kStanzaTypeTexts.size() ? kStanzaTypeTexts[index] : std::string_view();
}

std::optional<MessageStanzaType> stanza_type_from_code(std::uint8_t code) noexcept {
  if (code >= kStanzaTypeTexts.size()) return std::nullopt;
  return static_cast<MessageStanzaType>(code);
}

}  // namespace ferrule::send
