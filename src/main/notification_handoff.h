// notification_handoff.h - a start made to deliver notification answers
// hands each of them to the running copy, then ends.
#ifndef SRC_MAIN_NOTIFICATION_HANDOFF_H
#define SRC_MAIN_NOTIFICATION_HANDOFF_H

#include <chrono>
#include <filesystem>
#include <functional>

namespace orvo::main {

/// How long the hand-off waits for answers; the notification set-up it uses.
struct HandoffSettings {
  std::chrono::milliseconds first_wait{10000};  ///< for the first answer
  std::chrono::milliseconds later_wait{1000};   ///< after each answer
  std::function<bool()> ensure_activator;       ///< default: notify::ensure_activator
};

/// Installs the activation handler, makes sure the notification set-up ran,
/// and sends "notification " + each answer's text to the running copy until
/// no answer arrives in time. A failed send is reported on the error output
/// ("Could not hand the notification to the running Orvo: ...") and the
/// hand-off goes on.
void run_notification_handoff(const std::filesystem::path& run_dir, HandoffSettings settings = {});

}  // namespace orvo::main

#endif  // SRC_MAIN_NOTIFICATION_HANDOFF_H
