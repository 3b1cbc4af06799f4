// update_handoff.h - starting a waiting update installer before the window.
#ifndef SRC_MAIN_UPDATE_HANDOFF_H
#define SRC_MAIN_UPDATE_HANDOFF_H

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "src/main/cli.h"
#include "src/update/installer.h"

namespace orvo::main {

/// What the decision depends on besides the record; the defaults are real.
struct UpdateEnvironment {
  bool installed = false;    ///< installed by the installer (update::install_kind)
  std::int64_t now = 0;      ///< Unix seconds
  std::function<std::expected<void, std::string>(const update::InstallRequest&)> start_installer;
};

/// True when an installer runs now and the process must end.
[[nodiscard]] bool apply_pending_update(const std::filesystem::path& cache, const Cli& cli);
[[nodiscard]] bool apply_pending_update(const std::filesystem::path& cache, const Cli& cli,
                                        const UpdateEnvironment& environment);

}  // namespace orvo::main

#endif  // SRC_MAIN_UPDATE_HANDOFF_H
