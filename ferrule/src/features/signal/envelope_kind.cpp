#include "ferrule/src/features/signal/envelope_kind.h"

namespace ferrule::features::signal {

std::optional<EnvelopeKind> envelope_kind_from_text(std::string_view text) noexcept {
  if (text == "pkmsg") return EnvelopeKind::PreKey;
  if (text == "msg") return EnvelopeKind::Whisper;
  if (text == "skmsg") return EnvelopeKind::SenderKey;
  if (text == "msmsg") return EnvelopeKind::Bot;
  return std::nullopt;
}

}  // namespace ferrule::features::signal
