// envelope_kind.h - the four envelope type tokens of the protocol.
#ifndef FERRULE_SRC_FEATURES_SIGNAL_ENVELOPE_KIND_H
#define FERRULE_SRC_FEATURES_SIGNAL_ENVELOPE_KIND_H

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferrule::features::signal {

enum class EnvelopeKind : std::uint8_t {
  PreKey,     ///< "pkmsg": a pre-key Signal message
  Whisper,    ///< "msg": a Signal message on an existing session
  SenderKey,  ///< "skmsg": a group sender-key message
  Bot,        ///< "msmsg": a bot message, not a Signal message
};

/// The kind of a type token, compared byte for byte; none for any other text.
[[nodiscard]] std::optional<EnvelopeKind> envelope_kind_from_text(std::string_view text) noexcept;

}  // namespace ferrule::features::signal

#endif  // FERRULE_SRC_FEATURES_SIGNAL_ENVELOPE_KIND_H
