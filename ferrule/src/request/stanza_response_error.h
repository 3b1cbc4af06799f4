// stanza_response_error.h - why an answer stanza (a receipt, a retry
// receipt, a transport acknowledgement) could not be sent: its display text
// and its debug form.
#ifndef FERRULE_SRC_REQUEST_STANZA_RESPONSE_ERROR_H
#define FERRULE_SRC_REQUEST_STANZA_RESPONSE_ERROR_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/src/request/client_error.h"

namespace ferrule::request {

class StanzaResponseError {
 public:
  /// In declaration order.
  enum class Kind : std::uint8_t {
    UnsupportedStanzaClass,
    MissingAttribute,
    MissingLocalIdentity,
    InvalidStanza,
    Client,
    Internal,
  };

  [[nodiscard]] static StanzaResponseError unsupported_stanza_class() {
    return StanzaResponseError(Kind::UnsupportedStanzaClass);
  }
  /// `attribute` names the missing attribute (a constant of the program).
  [[nodiscard]] static StanzaResponseError missing_attribute(std::string_view attribute);
  [[nodiscard]] static StanzaResponseError missing_local_identity() {
    return StanzaResponseError(Kind::MissingLocalIdentity);
  }
  [[nodiscard]] static StanzaResponseError invalid_stanza(GeneralError error);
  [[nodiscard]] static StanzaResponseError client(ClientError error);
  [[nodiscard]] static StanzaResponseError internal(GeneralError error);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The display text: "stanza is missing required '{attribute}'
  /// attribute", "the local device identity is unavailable", "the stanza
  /// class does not support this response", "failed to encode stanza
  /// response" (Internal: the response could not be built or encoded), and
  /// for Client and InvalidStanza the wrapped error's own text, unchanged.
  [[nodiscard]] std::string message() const;
  /// `MissingAttribute("id")`, `Client(NotConnected)`, ...
  [[nodiscard]] std::string debug_string(bool pretty = false) const;

 private:
  explicit StanzaResponseError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::string attribute_;
  std::optional<GeneralError> general_;
  std::optional<ClientError> client_;
};

/// The variant name of `kind`.
[[nodiscard]] std::string_view kind_name(StanzaResponseError::Kind kind) noexcept;

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_STANZA_RESPONSE_ERROR_H
