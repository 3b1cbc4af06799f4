// The Linux layer: desktops here offer no taskbar overlay badge that works
// across window managers, so the badge is unavailable.
#include "framework/shell/taskbar_badge.h"

namespace framework::shell::badge {

bool install_button_watch(NativeWindow& /*window*/) { return false; }

std::optional<const NativeWindow*> take_recreated_button() { return std::nullopt; }

std::optional<std::chrono::steady_clock::time_point> update_taskbar(BadgeState& /*state*/,
                                                                     NativeWindow& /*window*/,
                                                                     std::uint32_t /*count*/,
                                                                     std::uint8_t /*flag*/) {
  return std::nullopt;
}

}  // namespace framework::shell::badge
