// nav_history.h - back and forward navigation between places of the window.
//
// The application records a place (the pane shown and the chat open) after
// each user action; back and forward walk through the recorded places like a
// browser. The history only compares places; what they mean is up to the
// application.
#ifndef SRC_NAV_NAV_HISTORY_H
#define SRC_NAV_NAV_HISTORY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::nav {

/// One place: the pane code and the open chat, if any.
struct NavLocation {
  std::optional<std::string> chat;
  std::uint8_t view = 0;
  friend bool operator==(const NavLocation&, const NavLocation&) = default;
};

/// Back stack, forward stack and the current place.
class NavHistory {
 public:
  /// Most places kept on the back stack after a visit.
  static constexpr std::size_t kMaxBack = 64;

  /// Records `place` as the current one; a new place empties the forward stack.
  void visit(NavLocation place);
  /// The place to show going back, or none when there is none.
  [[nodiscard]] std::optional<NavLocation> back();
  /// The place to show going forward, or none when there is none.
  [[nodiscard]] std::optional<NavLocation> forward();
  /// Removes every place of `chat_id` from the history.
  void forget(std::string_view chat_id);
  /// Empties both stacks and the current place (the account changed).
  void clear();

  [[nodiscard]] const std::vector<NavLocation>& back_stack() const { return back_; }
  [[nodiscard]] const std::vector<NavLocation>& forward_stack() const { return forward_; }
  [[nodiscard]] const std::optional<NavLocation>& current() const { return current_; }

 private:
  std::vector<NavLocation> back_;     ///< oldest first
  std::vector<NavLocation> forward_;  ///< most recently left last
  std::optional<NavLocation> current_;
};

}  // namespace orvo::nav

#endif  // SRC_NAV_NAV_HISTORY_H
