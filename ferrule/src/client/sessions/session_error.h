// session_error.h - why making sure of devices' Signal sessions failed.
#ifndef FERRULE_SRC_CLIENT_SESSIONS_SESSION_ERROR_H
#define FERRULE_SRC_CLIENT_SESSIONS_SESSION_ERROR_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/src/prekeys/prekey_bundle_error.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::client::sessions {

class SessionError {
 public:
  /// In declaration order.
  enum class Kind : std::uint8_t { Fetch, UnreadableAnswer, PrimaryDeviceRejected, Abandoned, Persist };

  /// The pre-key request failed (time-out, connection, server error).
  [[nodiscard]] static SessionError fetch(ferrule::request::IqError cause);
  /// The answer had no <list>.
  [[nodiscard]] static SessionError unreadable_answer(ferrule::ferrobase::prekeys::PrekeyBundleError cause);
  /// The server refused a primary device (device 0) with `code`.
  [[nodiscard]] static SessionError primary_device_rejected(std::uint16_t code);
  /// `count` addresses were still abandoned after `attempts` attempts.
  [[nodiscard]] static SessionError abandoned(std::size_t count, std::size_t attempts);
  /// Persisting the Signal state failed; `text` is its error's text.
  [[nodiscard]] static SessionError persist(std::string text);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The fixed text; a wrapping kind puts its own words before the cause's.
  [[nodiscard]] std::string message() const;
  /// The kind's name and its fields: `Fetch(<request error's debug form>)`,
  /// `Abandoned { count: 1, attempts: 3 }`, `Persist("disk full")`, ...
  [[nodiscard]] std::string debug_string() const;
  /// The request's error (Fetch only).
  [[nodiscard]] const ferrule::request::IqError* iq_error() const noexcept { return iq_ ? &*iq_ : nullptr; }
  /// The server's code (PrimaryDeviceRejected only; 0 otherwise).
  [[nodiscard]] std::uint16_t code() const noexcept { return code_; }
  /// The reader's error (UnreadableAnswer only).
  [[nodiscard]] const ferrule::ferrobase::prekeys::PrekeyBundleError* answer_error() const noexcept {
    return answer_ ? &*answer_ : nullptr;
  }

 private:
  explicit SessionError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::size_t count_ = 0;
  std::size_t attempts_ = 0;
  std::uint16_t code_ = 0;
  std::string text_;
  std::optional<ferrule::request::IqError> iq_;
  std::optional<ferrule::ferrobase::prekeys::PrekeyBundleError> answer_;
};

}  // namespace ferrule::client::sessions

#endif  // FERRULE_SRC_CLIENT_SESSIONS_SESSION_ERROR_H
