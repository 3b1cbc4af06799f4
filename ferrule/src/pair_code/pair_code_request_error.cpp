#include "ferrule/src/pair_code/pair_code_request_error.h"

#include <utility>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::pair_code {

namespace support = ferrobase::support;

PairCodeRequestError PairCodeRequestError::pair_code(ferrobase::pair_code::PairCodeError error) {
  return PairCodeRequestError(Kind::PairCode, support::box_error(std::move(error)));
}

PairCodeRequestError PairCodeRequestError::request_failed(request::IqError error) {
  return PairCodeRequestError(Kind::RequestFailed, support::box_error(std::move(error)));
}

const ferrobase::pair_code::PairCodeError* PairCodeRequestError::pair_code_error() const {
  return support::error_as<ferrobase::pair_code::PairCodeError>(inner_.get());
}

const request::IqError* PairCodeRequestError::iq_error() const {
  return support::error_as<request::IqError>(inner_.get());
}

std::string PairCodeRequestError::debug(bool pretty) const {
  return support::DebugTuple(kind_ == Kind::PairCode ? "PairCode" : "RequestFailed", pretty)
      .field(inner_->debug_string(pretty))
      .finish();
}

}  // namespace ferrule::pair_code
