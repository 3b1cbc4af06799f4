// session_error.cpp - the texts of the session errors.
#include "ferrule/src/client/sessions/session_error.h"

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::client::sessions {

SessionError SessionError::fetch(ferrule::request::IqError cause) {
  SessionError error(Kind::Fetch);
  error.iq_ = std::move(cause);
  return error;
}

SessionError SessionError::unreadable_answer(ferrule::ferrobase::prekeys::PrekeyBundleError cause) {
  SessionError error(Kind::UnreadableAnswer);
  error.answer_ = std::move(cause);
  return error;
}

SessionError SessionError::primary_device_rejected(std::uint16_t code) {
  SessionError error(Kind::PrimaryDeviceRejected);
  error.code_ = code;
  return error;
}

SessionError SessionError::abandoned(std::size_t count, std::size_t attempts) {
  SessionError error(Kind::Abandoned);
  error.count_ = count;
  error.attempts_ = attempts;
  return error;
}

SessionError SessionError::persist(std::string text) {
  SessionError error(Kind::Persist);
  error.text_ = std::move(text);
  return error;
}

std::string SessionError::message() const {
  switch (kind_) {
    case Kind::Fetch:
      return "pre-key fetch failed: " + (iq_ ? iq_->message() : std::string());
    case Kind::UnreadableAnswer:
      return "pre-key fetch answer unreadable: " + (answer_ ? answer_->message() : std::string());
    case Kind::PrimaryDeviceRejected:
      return "the server rejected the primary device with code " + std::to_string(code_);
    case Kind::Abandoned:
      return "session establishment for " + std::to_string(count_) + " address(es) was abandoned by " +
             std::to_string(attempts_) + " successive callers";
    case Kind::Persist:
      return "persisting the Signal state: " + text_;
  }
  return "session error";
}

std::string SessionError::debug_string() const {
  namespace support = ferrule::ferrobase::support;
  switch (kind_) {
    case Kind::Fetch:
      return support::debug_tuple("Fetch", iq_ ? iq_->debug_string() : std::string());
    case Kind::UnreadableAnswer:
      return support::debug_tuple("UnreadableAnswer", answer_ ? answer_->debug_string() : std::string());
    case Kind::PrimaryDeviceRejected:
      return support::DebugStruct("PrimaryDeviceRejected").field("code", std::to_string(code_)).finish();
    case Kind::Abandoned:
      return support::DebugStruct("Abandoned")
          .field("count", std::to_string(count_))
          .field("attempts", std::to_string(attempts_))
          .finish();
    case Kind::Persist:
      return support::debug_tuple("Persist", support::debug_quoted(text_));
  }
  return "Unknown";
}

}  // namespace ferrule::client::sessions
