// flush_state.h - the word of the coalesced Signal flush.
//
// Bits 63..2: the connection generation the current or last flush task was
// started for. Bit 1: run again (a request arrived while that task ran).
// Bit 0: running (a task of that generation is responsible for flushing).
#ifndef FERRULE_SRC_SIGNAL_FLUSH_FLUSH_STATE_H
#define FERRULE_SRC_SIGNAL_FLUSH_FLUSH_STATE_H

#include <cstdint>

namespace ferrule::signal_flush {

inline constexpr std::uint64_t kRunningBit = 1;
inline constexpr std::uint64_t kRunAgainBit = 2;

/// The generation a word belongs to.
[[nodiscard]] constexpr std::uint64_t generation_of(std::uint64_t word) noexcept {
  return word >> 2;
}
[[nodiscard]] constexpr bool is_running(std::uint64_t word) noexcept {
  return (word & kRunningBit) != 0;
}
[[nodiscard]] constexpr bool runs_again(std::uint64_t word) noexcept {
  return (word & kRunAgainBit) != 0;
}
/// The word of `generation` with the given marks.
[[nodiscard]] constexpr std::uint64_t make_word(std::uint64_t generation, bool run_again,
                                                bool running) noexcept {
  return (generation << 2) | (run_again ? kRunAgainBit : 0) | (running ? kRunningBit : 0);
}
/// After a successful pass: the running mark takes the run-again mark's
/// value and the run-again mark clears; the generation stays.
[[nodiscard]] constexpr std::uint64_t after_success(std::uint64_t word) noexcept {
  return make_word(generation_of(word), false, runs_again(word));
}

}  // namespace ferrule::signal_flush

#endif  // FERRULE_SRC_SIGNAL_FLUSH_FLUSH_STATE_H
