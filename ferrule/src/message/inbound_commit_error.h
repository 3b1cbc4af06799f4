// inbound_commit_error.h - the failure of committing a batch of received
// messages together with the Signal state they changed.
//
// DrainCommitFailed leaves the Signal cache unflushed on purpose: the
// messages were not committed, so the server must deliver them again and
// the old session state is what decrypts them.
#ifndef FERRULE_SRC_MESSAGE_INBOUND_COMMIT_ERROR_H
#define FERRULE_SRC_MESSAGE_INBOUND_COMMIT_ERROR_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::message {

class InboundCommitError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { CorruptKey, Storage, Iq, Signal, DrainCommitFailed, DrainShuttingDown };

  /// The stored signed pre-key material is unusable; `text` says how.
  [[nodiscard]] static InboundCommitError corrupt_key(std::string text);
  [[nodiscard]] static InboundCommitError storage(ferrobase::support::GeneralError error);
  [[nodiscard]] static InboundCommitError iq(request::IqError error);
  [[nodiscard]] static InboundCommitError signal(ferrobase::libsignal::core::SignalError error);
  [[nodiscard]] static InboundCommitError drain_commit_failed() {
    return InboundCommitError(Kind::DrainCommitFailed);
  }
  [[nodiscard]] static InboundCommitError drain_shutting_down() {
    return InboundCommitError(Kind::DrainShuttingDown);
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  /// CorruptKey's text.
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const request::IqError* iq_error() const;
  [[nodiscard]] const ferrobase::libsignal::core::SignalError* signal_error() const;
  /// Storage's general error; none for the other variants.
  [[nodiscard]] std::optional<ferrobase::support::GeneralError> storage_error() const;

  /// "corrupt signed pre-key material: ..", "signal storage failure: ..",
  /// "IQ request failed: ..", the SignalError's text, or the fixed drain texts.
  [[nodiscard]] std::string message() const;
  /// `CorruptKey("..")`, `Storage(..)`, `Iq(..)`, `Signal(..)`,
  /// `DrainCommitFailed`, `DrainShuttingDown`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The general error's head, the IqError or the SignalError; else null.
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit InboundCommitError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  ferrobase::support::BoxedError inner_;
};

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_INBOUND_COMMIT_ERROR_H
