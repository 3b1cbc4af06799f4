#include "src/main/update_handoff.h"

#include <chrono>

#include "framework/log/log.h"

namespace orvo::main {

namespace {

constexpr std::string_view kTarget = "orvo";

}  // namespace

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
  // 1-2.
  const auto record = update::load_pending(cache);
  if (!record || !environment.installed) return false;
  // 3.
  if (!update::is_newer(record->version, kVersion)) {
    framework::log::info(kTarget, "removing the waiting update {}, which is not newer than this version",
                         record->version);
    update::remove_pending(cache);
    return false;
  }
  // 4. A start by the installer itself never installs, so a failed update cannot loop.
  if (cli.after_update) return false;
  // 5.
  if (record->attempted_at && environment.now >= *record->attempted_at &&
      environment.now - *record->attempted_at < 60) {
    framework::log::info(kTarget, "an installer started a moment ago still runs, leaving quietly");
    return true;
  }
  // 6.
  if (cli.target || cli.toast_activated || record->attempts > 1) return false;
  // 7.
  if (const auto refusal = update::check_installer(cache, *record)) {
    framework::log::info(kTarget, "the waiting update is not installed: {}", *refusal);
    return false;
  }
  // 8.
  const update::InstallRequest request{update::updates_dir(cache) / record->file_name, /*relaunch=*/true,
                                       /*relaunch_hidden=*/cli.start_hidden};
  if (auto started = environment.start_installer(request); !started) {
    framework::log::error(kTarget, "could not start the update installer: {}", started.error());
    return false;
  }
  framework::log::info(kTarget, "started the update installer");
  return true;
}

}  // namespace orvo::main
