// xdg_sandbox.h - points HOME and the XDG base folders at a fresh temporary
// folder for one test, and restores the environment afterwards.
#ifndef SRC_PATHS_TESTS_XDG_SANDBOX_H
#define SRC_PATHS_TESTS_XDG_SANDBOX_H

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "testkit/support/temp_dir.h"

namespace orvo::paths::testing {

class XdgSandbox {
 public:
  /// `name` goes into the folder's name, to tell which test made it.
  explicit XdgSandbox(const std::string& name) : folder_("orvo-xdg-" + name), root_(folder_.path()) {
    set("HOME", root_ / "home");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_CACHE_HOME", root_ / "cache");
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_STATE_HOME", root_ / "state");
    set("XDG_RUNTIME_DIR", root_ / "runtime");
  }
  ~XdgSandbox() {
    for (const auto& [key, value] : saved_) {
      if (value) ::setenv(key.c_str(), value->c_str(), 1);
      else ::unsetenv(key.c_str());
    }
  }
  XdgSandbox(const XdgSandbox&) = delete;
  XdgSandbox& operator=(const XdgSandbox&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  void set(const std::string& key, const std::filesystem::path& value) {
    remember(key);
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& key) {
    remember(key);
    ::unsetenv(key.c_str());
  }

 private:
  void remember(const std::string& key) {
    if (saved_.contains(key)) return;
    const char* value = std::getenv(key.c_str());
    saved_[key] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  testkit::support::TempDir folder_;  // removed after the environment is restored
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvo::paths::testing

#endif  // SRC_PATHS_TESTS_XDG_SANDBOX_H
