// Tests of the conversion of a failed send's error into a SendError.
#include <string>

#include <gtest/gtest.h>

#include "ferrule/src/features/group_error.h"
#include "ferrule/src/request/send_conversion/downcast_client_error.h"

namespace ferrule::request::send_conversion {
namespace {

using ferrule::features::GroupError;
using ferrule::ferrobase::support::GeneralError;

TEST(DowncastClientErrorTest, EachRuleGivesItsVariant) {
  const struct {
    std::string name;
    GeneralError error;
    SendError::Kind kind;
    std::string text;
  } cases[] = {
      {"send error", GeneralError::from(SendError::invalid_request("no text")), SendError::Kind::InvalidRequest,
       "invalid send request: no text"},
      {"recipients", GeneralError::from(RecipientDeviceError::unresolved()), SendError::Kind::NoRecipientDevice,
       "no device resolved for the recipient"},
      {"primary", GeneralError::from(PrimaryDeviceRejected{406}), SendError::Kind::PrimaryDeviceRejected,
       "the server rejected the primary device with code 406"},
      {"group iq", GeneralError::from(GroupError::iq(IqError::timeout())), SendError::Kind::Iq,
       "IQ request failed: IQ request timed out"},
      {"group invalid", GeneralError::from(GroupError::invalid_request("bad")), SendError::Kind::InvalidRequest,
       "invalid send request: bad"},
      {"group conflict", GeneralError::from(GroupError::description_conflict()), SendError::Kind::Internal,
       GroupError::description_conflict().message()},
      {"group internal plain", GeneralError::from(GroupError::internal(GeneralError::msg("boom"))),
       SendError::Kind::Internal, "boom"},
      {"group internal send error",
       GeneralError::from(GroupError::internal(GeneralError::from(SendError::not_logged_in()))),
       SendError::Kind::NotLoggedIn, "client is not logged in"},
      {"client not logged in", GeneralError::from(ClientError::not_logged_in()), SendError::Kind::NotLoggedIn,
       "client is not logged in"},
      {"client not connected", GeneralError::from(ClientError::not_connected()), SendError::Kind::Client,
       ClientError::not_connected().message()},
      {"client iq", GeneralError::from(ClientError::iq(IqError::not_connected())), SendError::Kind::Iq,
       "IQ request failed: client is not connected"},
      {"iq", GeneralError::from(IqError::timeout()), SendError::Kind::Iq, "IQ request failed: IQ request timed out"},
      {"anything else", GeneralError::msg("disk full"), SendError::Kind::Internal, "disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto converted = downcast_client_error(c.error);
    EXPECT_EQ(converted.kind(), c.kind);
    EXPECT_EQ(converted.message(), c.text);
  }
}

TEST(DowncastClientErrorTest, OnlyTheValueItselfIsLookedAtNotItsCauses) {
  // A wrapper around a SendError stays a wrapper: Internal, with its own text.
  const auto wrapped = GeneralError::context("while sending", SendError::not_logged_in());
  const auto converted = downcast_client_error(wrapped);
  EXPECT_EQ(converted.kind(), SendError::Kind::Internal);
  EXPECT_EQ(converted.message(), "while sending");
}

}  // namespace
}  // namespace ferrule::request::send_conversion
