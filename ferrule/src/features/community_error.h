// community_error.h - the failure of a community operation.
//
// Request, Mex and Group show the wrapped error's text alone and report it
// as the cause.
#ifndef FERRULE_SRC_FEATURES_COMMUNITY_ERROR_H
#define FERRULE_SRC_FEATURES_COMMUNITY_ERROR_H

#include <cstdint>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/src/features/group_error.h"
#include "ferrule/src/features/mex_error.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::features {

class CommunityError {
 public:
  /// The variants, in declaration order.
  enum class Kind : std::uint8_t { Request, Mex, Group, InvalidRequest, MembershipApprovalRequired };

  [[nodiscard]] static CommunityError request(request::IqError error);
  [[nodiscard]] static CommunityError mex(MexError error);
  [[nodiscard]] static CommunityError group(GroupError error);
  [[nodiscard]] static CommunityError invalid_request(std::string text);
  /// Joining the subgroup `subgroup` needs an admin's approval.
  [[nodiscard]] static CommunityError membership_approval_required(ferrobase::binary::Jid subgroup);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const request::IqError* iq_error() const;
  [[nodiscard]] const MexError* mex_error() const;
  [[nodiscard]] const GroupError* group_error() const;
  /// InvalidRequest's text.
  [[nodiscard]] const std::string& text() const { return text_; }
  /// MembershipApprovalRequired's subgroup.
  [[nodiscard]] const std::optional<ferrobase::binary::Jid>& subgroup() const { return subgroup_; }

  /// The wrapped error's text, "invalid community request: ..", or
  /// "subgroup join requires membership approval: <jid>".
  [[nodiscard]] std::string message() const;
  /// `Request(..)`, `Mex(..)`, `Group(..)`, `InvalidRequest("..")`,
  /// `MembershipApprovalRequired(Jid { .. })`.
  [[nodiscard]] std::string debug(bool pretty = false) const;
  /// The wrapped IqError, MexError or GroupError; else null.
  [[nodiscard]] const ferrobase::support::ErrorObject* cause() const { return inner_.get(); }

 private:
  explicit CommunityError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::optional<ferrobase::binary::Jid> subgroup_;
  ferrobase::support::BoxedError inner_;
};

}  // namespace ferrule::features

#endif  // FERRULE_SRC_FEATURES_COMMUNITY_ERROR_H
