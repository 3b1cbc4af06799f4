// icon.h - the main window's icon pictures.
#ifndef FRAMEWORK_SHELL_ICON_H
#define FRAMEWORK_SHELL_ICON_H

#include <optional>

#include "framework/shell/toolkit.h"

namespace framework::shell {

/// The built-in icon (a teal tile with a white speech bubble and an upward
/// chevron) rendered at size x size pixels; none for a size below 1.
[[nodiscard]] std::optional<IconPixels> render_builtin_icon(int size);

/// A size x size picture of an anti-aliased filled circle of radius
/// size/2 - 2: the fallback icon.
[[nodiscard]] IconPixels round_badge_pixels(int size);

/// The built-in icon at `size`, or the round badge when it cannot be rendered.
[[nodiscard]] IconPixels window_icon(int size);

}  // namespace framework::shell

#endif  // FRAMEWORK_SHELL_ICON_H
