#include "src/main/update_handoff.h"

#include <chrono>

#include "framework/log/log.h"
#include "src/main/detail/log_target.h"

namespace orvo::main {

bool apply_pending_update(const std::filesystem::path& cache, const Cli& cli) {
  UpdateEnvironment environment;
  environment.installed = update::install_kind();
  environment.now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  environment.start_installer = [&cache](const update::InstallRequest& request) {
    return update::note_attempt(request, cache);
  };
  return apply_pending_update(cache, cli, environment);
}

bool apply_pending_update(const std::filesystem::path& cache, const Cli& cli, const UpdateEnvironment& environment) {
  // Only an installed copy with a waiting update has anything to do.
  const auto record = update::load_pending(cache);
  if (!record || !environment.installed) return false;
  // A waiting update that is not newer is dropped.
  if (!update::is_newer(record->version, kVersion)) {
    framework::log::info(detail::kLogTarget, "removing the waiting update {}, which is not newer than this version",
                         record->version);
    update::remove_pending(cache);
    return false;
  }
  // A start by the installer itself never installs, so a failed update cannot loop.
  if (cli.after_update) return false;
  // An installer started less than a minute ago still runs: leave it the field.
  if (record->attempted_at && environment.now >= *record->attempted_at &&
      environment.now - *record->attempted_at < 60) {
    framework::log::info(detail::kLogTarget, "an installer started a moment ago still runs, leaving quietly");
    return true;
  }
  // Starts that must reach the window (a chat, a notification) and updates
  // that failed more than once wait for a later start.
  if (cli.target || cli.toast_activated || record->attempts > 1) return false;
  // The downloaded installer must match its record.
  if (const auto refusal = update::check_installer(cache, *record)) {
    framework::log::info(detail::kLogTarget, "the waiting update is not installed: {}", *refusal);
    return false;
  }
  // Start it, to relaunch Orvo (hidden when this start was) once it is done.
  const update::InstallRequest request{update::updates_dir(cache) / record->file_name, /*relaunch=*/true,
                                       /*relaunch_hidden=*/cli.start_hidden};
  if (auto started = environment.start_installer(request); !started) {
    framework::log::error(detail::kLogTarget, "could not start the update installer: {}", started.error());
    return false;
  }
  framework::log::info(detail::kLogTarget, "started the update installer");
  return true;
}

}  // namespace orvo::main
