// blocklist_error.h - the failures of blocklist operations and of
// trusted-contact-token operations. The client logs their debug forms
// ("Background init: Failed to fetch blocklist: ", "Failed to prune expired
// tc_tokens: ").
#ifndef FERRULE_SRC_FEATURES_BLOCKLIST_ERROR_H
#define FERRULE_SRC_FEATURES_BLOCKLIST_ERROR_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/src/store_backend/store_error.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::features {

class BlocklistError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { Iq, InvalidJid, Internal };

  [[nodiscard]] static BlocklistError iq(request::IqError error);
  /// A JID of the blocklist answer or request is not valid; `text` says which.
  [[nodiscard]] static BlocklistError invalid_jid(std::string text);
  [[nodiscard]] static BlocklistError internal(std::string text);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const request::IqError* iq_error() const;
  [[nodiscard]] const std::string& text() const { return text_; }

  /// The IqError's text, "invalid JID in blocklist: ..", or "blocklist
  /// operation failed: ..".
  [[nodiscard]] std::string message() const;
  /// `Iq(..)`, `InvalidJid("..")`, `Internal("..")`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// Iq's IqError; else null.
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit BlocklistError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  ferrobase::support::BoxedError inner_;
};

class TcTokenError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { Iq, Store };

  [[nodiscard]] static TcTokenError iq(request::IqError error);
  [[nodiscard]] static TcTokenError store(ferrobase::store_backend::StoreError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const request::IqError* iq_error() const;
  [[nodiscard]] const ferrobase::store_backend::StoreError* store_error() const;

  /// The wrapped error's text alone.
  [[nodiscard]] std::string message() const { return inner_->to_string(); }
  /// `Iq(..)`, `Store(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  TcTokenError(Kind kind, ferrobase::support::BoxedError inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind_;
  ferrobase::support::BoxedError inner_;
};

}  // namespace ferrule::features

#endif  // FERRULE_SRC_FEATURES_BLOCKLIST_ERROR_H
