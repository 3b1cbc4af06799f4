// group_error.h - the error of the client's group operations (querying and
// changing groups, among them setting the description).
//
// Iq, Mex and Internal show the wrapped error's text alone, with no prefix,
// and report it as the cause.
#ifndef FERRULE_SRC_FEATURES_GROUP_ERROR_H
#define FERRULE_SRC_FEATURES_GROUP_ERROR_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/features/mex_error.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::features {

class GroupError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { Iq, Mex, InvalidRequest, DescriptionConflict, Internal };

  [[nodiscard]] static GroupError iq(request::IqError error);
  [[nodiscard]] static GroupError mex(MexError error);
  /// The operation was asked with invalid input; `text` says what.
  [[nodiscard]] static GroupError invalid_request(std::string text);
  /// The description changed after it was read.
  [[nodiscard]] static GroupError description_conflict();
  [[nodiscard]] static GroupError internal(ferrobase::support::GeneralError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const request::IqError* iq_error() const;
  [[nodiscard]] const MexError* mex_error() const;
  /// Internal's general error; none for the other variants.
  [[nodiscard]] std::optional<ferrobase::support::GeneralError> internal_error() const;
  /// InvalidRequest's text.
  [[nodiscard]] const std::string& text() const { return text_; }

  /// The wrapped error's text, "invalid group request: ..", or "the group
  /// description changed since it was read".
  [[nodiscard]] std::string message() const;
  /// `Iq(..)`, `Mex(..)`, `InvalidRequest("..")`, `DescriptionConflict`, `Internal(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The IqError, the MexError or the general error's head; else null.
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit GroupError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  ferrobase::support::BoxedError inner_;
};

}  // namespace ferrule::features

#endif  // FERRULE_SRC_FEATURES_GROUP_ERROR_H
