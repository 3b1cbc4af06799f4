// installer.h - hand-off to the update installer, before and after the window.
//
// The update flow leaves a pending record ("pending.json" in the "updates"
// folder of the cache folder) and the downloaded installer beside it.
// Start-up decides whether to start the installer now; a request left for
// after the window is taken when the window has closed.
//
// Log target: "orvo::update".
#ifndef SRC_UPDATE_INSTALLER_H
#define SRC_UPDATE_INSTALLER_H

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::update {

/// The pending update record.
struct PendingUpdate {
  std::string version;
  std::string file_name;  ///< the installer's name in the updates folder
  std::string sha256;     ///< the installer's SHA-256, 64 hexadecimal digits
  std::uint32_t attempts = 0;
  std::optional<std::int64_t> attempted_at;  ///< Unix seconds of the last start
};

/// A request to start the installer.
struct InstallRequest {
  std::filesystem::path installer;
  bool relaunch = true;
  bool relaunch_hidden = false;
};

/// The "updates" folder of the cache folder.
[[nodiscard]] std::filesystem::path updates_dir(const std::filesystem::path& cache);
/// The pending record; nothing when there is none or it cannot be read.
[[nodiscard]] std::optional<PendingUpdate> load_pending(const std::filesystem::path& cache);
/// Removes the pending record; a failure is logged.
void remove_pending(const std::filesystem::path& cache);

/// True when the installer's marker file lies beside the executable and the
/// portable marker does not.
[[nodiscard]] bool install_kind();
/// The same for a given executable folder.
[[nodiscard]] bool install_kind_in(const std::filesystem::path& executable_dir);

/// True when both texts are "major.minor.patch" and the first is greater.
[[nodiscard]] bool is_newer(std::string_view candidate, std::string_view current);

/// Nothing when the installer may be started; else the reason.
[[nodiscard]] std::optional<std::string> check_installer(const std::filesystem::path& cache,
                                                         const PendingUpdate& record);

/// Notes the attempt in the pending record, then starts the installer.
[[nodiscard]] std::expected<void, std::string> note_attempt(const InstallRequest& request,
                                                            const std::filesystem::path& cache);

/// Leaves a request for after the window has closed (the update flow).
void set_waiting_install(InstallRequest request);
/// Takes out (and clears) the request left for after the window.
[[nodiscard]] std::optional<InstallRequest> take_waiting_install();

/// Marks the application as running for installers: a shared lock on
/// "OrvoRunning.lock" in the run folder, held while the value lives.
class RunningMark {
 public:
  RunningMark() = default;
  explicit RunningMark(int fd) noexcept : fd_(fd) {}
  RunningMark(RunningMark&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RunningMark& operator=(RunningMark&& other) noexcept;
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark();
  [[nodiscard]] bool held() const { return fd_ >= 0; }
  /// Closes the mark now.
  void close();

 private:
  int fd_ = -1;
};

/// Creates the running mark; a failure is logged ("could not mark Orvo as
/// running: " + error, target "orvo::update::handoff") and gives an empty mark.
[[nodiscard]] RunningMark mark_running(const std::filesystem::path& run_dir);

}  // namespace orvo::update

#endif  // SRC_UPDATE_INSTALLER_H
