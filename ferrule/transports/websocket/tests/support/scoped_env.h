// scoped_env.h - an environment variable set for the life of an object
// (test use only).
#ifndef FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_SCOPED_ENV_H
#define FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>

namespace ferrule::transports::websocket::testing {

/// Sets `name` to `value`; restores the earlier value (or its absence) when
/// it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace ferrule::transports::websocket::testing

#endif  // FERRULE_TRANSPORTS_WEBSOCKET_TESTS_SUPPORT_SCOPED_ENV_H
