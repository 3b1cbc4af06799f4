// resident_session.h - the shared state of a call's resident session, the
// snapshot the call session reads of it, the task that runs one step of
// the session, and two small text helpers of the session's settings and
// reports.
#ifndef FERRULE_FERROBASE_SRC_VOIP_CONTROL_RESIDENT_SESSION_H
#define FERRULE_FERROBASE_SRC_VOIP_CONTROL_RESIDENT_SESSION_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::voip_control {

/// The resident session's shared state, copied as it stands.
struct ResidentState {
  std::uint32_t word = 0;
  std::uint64_t counter = 0;
  std::uint8_t mode = 0;
  std::array<std::uint8_t, 65> flags{};  ///< flags and small values

  friend bool operator==(const ResidentState&, const ResidentState&) = default;
};

/// A copy of the resident session's shared state.
using ResidentStateSnapshot = ResidentState;

/// The resident session's shared state behind its lock. A step that fails
/// part-way (throws) leaves the state marked broken: from then on every
/// snapshot is the all-zero state, never a half-written one.
class ResidentSession {
 public:
  using Step = std::function<void(ResidentState&)>;

  /// Runs `step` on the state under the lock. False (and the state broken)
  /// when the step threw; true otherwise. Nothing is thrown.
  [[nodiscard]] bool update(const Step& step) noexcept;

  /// A copy of the state taken under the lock; all zero once broken.
  [[nodiscard]] ResidentStateSnapshot state_snapshot() const;

  /// Whether a step failed part-way.
  [[nodiscard]] bool is_broken() const;

 private:
  mutable std::mutex mutex_;
  ResidentState state_;
  bool broken_ = false;
};

/// Runs one step of `session` as a task that completes on its first
/// resumption (it never suspends); the result is update()'s.
[[nodiscard]] support::Task<bool> run_resident_step(std::shared_ptr<ResidentSession> session,
                                                    ResidentSession::Step step);

/// True exactly for the text "true" (case-sensitive).
[[nodiscard]] bool is_true_text(std::string_view text) noexcept;

/// The lines of a display text: split at "\n", a "\r" before it dropped, no
/// empty last line for a text that ends with a line break.
[[nodiscard]] std::vector<std::string> text_lines(std::string_view display_text);

}  // namespace ferrule::ferrobase::voip_control

#endif  // FERRULE_FERROBASE_SRC_VOIP_CONTROL_RESIDENT_SESSION_H
