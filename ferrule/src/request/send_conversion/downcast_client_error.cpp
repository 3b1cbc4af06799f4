#include "ferrule/src/request/send_conversion/downcast_client_error.h"

#include <utility>

#include "ferrule/src/features/group_error.h"

namespace ferrule::request::send_conversion {

namespace {

using ferrule::features::GroupError;
using ferrule::ferrobase::support::GeneralError;

/// A group error wraps at most one Internal error in another; a chain of
/// them longer than this is cut and reported as Internal.
constexpr int kMaxGroupNesting = 16;

SendError convert(GeneralError error, int depth) {
  if (const auto* send = error.as<SendError>()) return *send;
  if (const auto* recipients = error.as<RecipientDeviceError>()) return SendError::no_recipient_device(*recipients);
  if (const auto* rejected = error.as<PrimaryDeviceRejected>()) return SendError::primary_device_rejected(*rejected);
  if (const auto* group = error.as<GroupError>()) {
    switch (group->kind()) {
      case GroupError::Kind::Iq: return SendError::iq(*group->iq_error());
      case GroupError::Kind::InvalidRequest: return SendError::invalid_request(group->text());
      case GroupError::Kind::Internal:
        if (depth < kMaxGroupNesting) {
          if (auto inner = group->internal_error()) return convert(std::move(*inner), depth + 1);
        }
        break;
      case GroupError::Kind::Mex:
      case GroupError::Kind::DescriptionConflict: break;
    }
    return SendError::internal(std::move(error));
  }
  if (const auto* client = error.as<ClientError>()) {
    switch (client->kind()) {
      case ClientError::Kind::NotLoggedIn: return SendError::not_logged_in();
      case ClientError::Kind::Iq: return SendError::iq(*client->iq_error());
      default: return SendError::client(*client);
    }
  }
  if (const auto* iq = error.as<IqError>()) return SendError::iq(*iq);
  return SendError::internal(std::move(error));
}

}  // namespace

SendError downcast_client_error(GeneralError error) {
  return convert(std::move(error), 0);
}

}  // namespace ferrule::request::send_conversion
