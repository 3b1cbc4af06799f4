// audio_rate.h - the check that the audio rate a call's peer selected is one
// the call offered for Opus, and the rates the call offered.
#ifndef FERRULE_SRC_HANDLERS_CALL_AUDIO_RATE_H
#define FERRULE_SRC_HANDLERS_CALL_AUDIO_RATE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ferrule::handlers::call {

/// One audio entry of a call: a codec name and a sample rate.
struct AudioEntry {
  std::string codec;
  std::uint32_t rate = 0;
  friend bool operator==(const AudioEntry&, const AudioEntry&) = default;
};

/// Whether an entry is named "opus" (ASCII letters in any case, exactly four
/// characters) with exactly `rate`.
[[nodiscard]] bool has_opus_rate(std::span<const AudioEntry> entries, std::uint32_t rate) noexcept;

/// The rates of all entries, in entry order.
[[nodiscard]] std::vector<std::uint32_t> entry_rates(std::span<const AudioEntry> entries);

/// Checks the rate the peer selected; when the call offered no such Opus
/// rate, logs a warning naming the offered rates and returns them (for the
/// call's state). None when the rate is offered.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> check_selected_rate(std::span<const AudioEntry> entries,
                                                                            std::uint32_t rate);

}  // namespace ferrule::handlers::call

#endif  // FERRULE_SRC_HANDLERS_CALL_AUDIO_RATE_H
