#include "ferrule/src/features/community_error.h"

#include <utility>

#include "ferrule/ferrobase/binary/src/node_debug.h"
#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/src/features/detail/variant_debug.h"

namespace ferrule::features {

namespace support = ferrobase::support;

CommunityError CommunityError::request(request::IqError iq_error) {
  CommunityError error(Kind::Request);
  error.inner_ = support::box_error(std::move(iq_error));
  return error;
}

CommunityError CommunityError::mex(MexError mex_error) {
  CommunityError error(Kind::Mex);
  error.inner_ = support::box_error(std::move(mex_error));
  return error;
}

CommunityError CommunityError::group(GroupError group_error) {
  CommunityError error(Kind::Group);
  error.inner_ = support::box_error(std::move(group_error));
  return error;
}

CommunityError CommunityError::invalid_request(std::string text) {
  CommunityError error(Kind::InvalidRequest);
  error.text_ = std::move(text);
  return error;
}

CommunityError CommunityError::membership_approval_required(ferrobase::binary::Jid subgroup) {
  CommunityError error(Kind::MembershipApprovalRequired);
  error.subgroup_ = std::move(subgroup);
  return error;
}

const request::IqError* CommunityError::iq_error() const {
  return kind_ == Kind::Request ? support::error_as<request::IqError>(inner_.get()) : nullptr;
}

const MexError* CommunityError::mex_error() const {
  return kind_ == Kind::Mex ? support::error_as<MexError>(inner_.get()) : nullptr;
}

const GroupError* CommunityError::group_error() const {
  return kind_ == Kind::Group ? support::error_as<GroupError>(inner_.get()) : nullptr;
}

std::string CommunityError::message() const {
  switch (kind_) {
    case Kind::InvalidRequest:
      return "invalid community request: " + text_;
    case Kind::MembershipApprovalRequired:
      return "subgroup join requires membership approval: " + subgroup_->to_string();
    case Kind::Request:
    case Kind::Mex:
    case Kind::Group:
      return inner_->to_string();
  }
  return {};
}

std::string CommunityError::debug(bool pretty) const {
  switch (kind_) {
    case Kind::Request:
      return detail::wrapped_debug("Request", inner_, pretty);
    case Kind::Mex:
      return detail::wrapped_debug("Mex", inner_, pretty);
    case Kind::Group:
      return detail::wrapped_debug("Group", inner_, pretty);
    case Kind::InvalidRequest:
      return detail::text_debug("InvalidRequest", text_, pretty);
    case Kind::MembershipApprovalRequired:
      return ferrobase::support::DebugTuple("MembershipApprovalRequired", pretty)
          .field(ferrobase::binary::debug_string(*subgroup_, pretty))
          .finish();
  }
  return {};
}

}  // namespace ferrule::features
