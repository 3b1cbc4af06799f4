// pair_code_request_error.h - the failure of requesting a pairing code:
// the pairing step itself failed, or the IQ request did. The text is the
// wrapped error's text alone and the wrapped error is the cause, so the
// client's classification of server errors finds the IqError inside.
#ifndef FERRULE_SRC_PAIR_CODE_PAIR_CODE_REQUEST_ERROR_H
#define FERRULE_SRC_PAIR_CODE_PAIR_CODE_REQUEST_ERROR_H

#include <cstdint>
#include <string>

#include "ferrule/ferrobase/src/pair_code/pair_code_error.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::pair_code {

class PairCodeRequestError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { PairCode, RequestFailed };

  [[nodiscard]] static PairCodeRequestError pair_code(ferrobase::pair_code::PairCodeError error);
  [[nodiscard]] static PairCodeRequestError request_failed(request::IqError error);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const ferrobase::pair_code::PairCodeError* pair_code_error() const;
  [[nodiscard]] const request::IqError* iq_error() const;

  /// The wrapped error's text.
  [[nodiscard]] std::string message() const { return inner_->to_string(); }
  /// `PairCode(..)` or `RequestFailed(..)`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The wrapped PairCodeError or IqError.
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  PairCodeRequestError(Kind kind, ferrobase::support::BoxedError inner)
      : kind_(kind), inner_(std::move(inner)) {}
  Kind kind_;
  ferrobase::support::BoxedError inner_;
};

}  // namespace ferrule::pair_code

#endif  // FERRULE_SRC_PAIR_CODE_PAIR_CODE_REQUEST_ERROR_H
