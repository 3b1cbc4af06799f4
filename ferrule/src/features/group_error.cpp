#include "ferrule/src/features/group_error.h"

#include <utility>

#include "ferrule/src/features/detail/variant_debug.h"

namespace ferrule::features {

namespace support = ferrobase::support;

GroupError GroupError::iq(request::IqError iq_error) {
  GroupError error(Kind::Iq);
  error.inner_ = support::box_error(std::move(iq_error));
  return error;
}

GroupError GroupError::mex(MexError mex_error) {
  GroupError error(Kind::Mex);
  error.inner_ = support::box_error(std::move(mex_error));
  return error;
}

GroupError GroupError::invalid_request(std::string text) {
  GroupError error(Kind::InvalidRequest);
  error.text_ = std::move(text);
  return error;
}

GroupError GroupError::description_conflict() {
  return GroupError(Kind::DescriptionConflict);
}

GroupError GroupError::internal(support::GeneralError general) {
  GroupError error(Kind::Internal);
  error.inner_ = general.boxed();
  return error;
}

const request::IqError* GroupError::iq_error() const {
  return kind_ == Kind::Iq ? support::error_as<request::IqError>(inner_.get()) : nullptr;
}

const MexError* GroupError::mex_error() const {
  return kind_ == Kind::Mex ? support::error_as<MexError>(inner_.get()) : nullptr;
}

std::optional<support::GeneralError> GroupError::internal_error() const {
  if (kind_ != Kind::Internal) return std::nullopt;
  return support::GeneralError::from(inner_);
}

std::string GroupError::message() const {
  switch (kind_) {
    case Kind::InvalidRequest:
      return "invalid group request: " + text_;
    case Kind::DescriptionConflict:
      return "the group description changed since it was read";
    case Kind::Iq:
    case Kind::Mex:
    case Kind::Internal:
      return inner_->to_string();
  }
  return {};
}

std::string GroupError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::Iq:
      return detail::wrapped_debug("Iq", inner_, pretty);
    case Kind::Mex:
      return detail::wrapped_debug("Mex", inner_, pretty);
    case Kind::InvalidRequest:
      return detail::text_debug("InvalidRequest", text_, pretty);
    case Kind::DescriptionConflict:
      return "DescriptionConflict";
    case Kind::Internal:
      return detail::wrapped_debug("Internal", inner_, pretty);
  }
  return {};
}

}  // namespace ferrule::features
