// taskbar_badge.h - the unread count on the window's taskbar button.
//
// Features (by platform):
//  [x] Linux: no taskbar overlay interface; every call answers "unavailable"
//      and the shell's badge step ends at the native-window check
//  [ ] Windows: overlay icon, tooltip, watch for a recreated taskbar button
#ifndef FRAMEWORK_SHELL_TASKBAR_BADGE_H
#define FRAMEWORK_SHELL_TASKBAR_BADGE_H

#include <chrono>
#include <cstdint>
#include <optional>

namespace framework::shell {

struct BadgeState;
class NativeWindow;

namespace badge {

/// The subclass id under which the taskbar-button watch is installed.
inline constexpr std::uintptr_t kButtonWatchSubclassId = 1514558530;  // 0x5A465442

/// Installs the watch for "TaskbarButtonCreated" on the window; false when
/// the message cannot be registered or the window cannot be subclassed.
[[nodiscard]] bool install_button_watch(NativeWindow& window);

/// Takes the per-thread note of a window whose taskbar button was recreated.
[[nodiscard]] std::optional<const NativeWindow*> take_recreated_button();

/// Shows `count` as the window's taskbar badge; keeps what it showed in
/// `state`. Returns when it wants to try again, if it does.
[[nodiscard]] std::optional<std::chrono::steady_clock::time_point> update_taskbar(
    BadgeState& state, NativeWindow& window, std::uint32_t count, std::uint8_t flag);

}  // namespace badge
}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_TASKBAR_BADGE_H
