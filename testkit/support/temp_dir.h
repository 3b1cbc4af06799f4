// temp_dir.h - a private temporary folder for one test, removed with
// everything in it when the object goes away.
//
//   testkit::support::TempDir dir;
//   write_file(dir.path() / "settings.json", "{}");
#ifndef TESTKIT_SUPPORT_TEMP_DIR_H
#define TESTKIT_SUPPORT_TEMP_DIR_H

#include <filesystem>
#include <string_view>

namespace testkit::support {

class TempDir {
 public:
  /// Creates a new folder (mode 0700) under the system's temporary folder,
  /// named after `prefix` and a random suffix. A failure to create it ends
  /// the test with a fatal GoogleTest failure.
  explicit TempDir(std::string_view prefix = "orvo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  /// `path() / relative`.
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace testkit::support

#endif  // TESTKIT_SUPPORT_TEMP_DIR_H
