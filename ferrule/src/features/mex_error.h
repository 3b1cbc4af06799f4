// mex_error.h - the failure of a MEX (GraphQL-style) query.
//
// Request, InvalidJid and Json keep the wrapped error out of their text and
// report it as the cause; PayloadParsing and ExtensionError carry their
// details in the text.
#ifndef FERRULE_SRC_FEATURES_MEX_ERROR_H
#define FERRULE_SRC_FEATURES_MEX_ERROR_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::features {

class MexError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { PayloadParsing, InvalidJid, ExtensionError, Request, Json };

  [[nodiscard]] static MexError payload_parsing(std::string text);
  [[nodiscard]] static MexError invalid_jid(ferrobase::binary::JidError error);
  [[nodiscard]] static MexError extension_error(std::int32_t code, std::string message);
  [[nodiscard]] static MexError request(request::IqError error);
  /// The JSON reader failed; `reader_message` is what it reported.
  [[nodiscard]] static MexError json(std::string reader_message);

  [[nodiscard]] Kind kind() const { return kind_; }
  /// PayloadParsing's text, ExtensionError's message.
  [[nodiscard]] const std::string& text() const { return text_; }
  /// ExtensionError's code.
  [[nodiscard]] std::int32_t code() const { return code_; }
  [[nodiscard]] const ferrobase::binary::JidError* jid_error() const;
  [[nodiscard]] const request::IqError* iq_error() const;

  /// "MEX payload parsing error: ..", "MEX payload contained an invalid
  /// JID", "MEX extension error: code=-32000, message='x'", "IQ request
  /// failed", "JSON error".
  [[nodiscard]] std::string message() const;
  /// `PayloadParsing("..")`, `InvalidJid(..)`,
  /// `ExtensionError { code: -32000, message: "x" }`, `Request(..)`, `Json(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The JidError, the IqError or the JSON reader's error; else null.
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit MexError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::int32_t code_ = 0;
  std::string text_;
  ferrobase::support::BoxedError inner_;
};

}  // namespace ferrule::features

#endif  // FERRULE_SRC_FEATURES_MEX_ERROR_H
