// The texts and debug forms of the session errors, with their causes
// reachable.
#include "ferrule/src/client/sessions/session_error.h"

#include <gtest/gtest.h>

namespace ferrule::client::sessions {
namespace {

using ferrule::ferrobase::prekeys::PrekeyBundleError;
using ferrule::request::IqError;

TEST(SessionError, TextsDebugFormsAndCauses) {
  struct Case {
    SessionError error;
    std::string text;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {SessionError::fetch(IqError::timeout()), "pre-key fetch failed: " + IqError::timeout().message(),
       "Fetch(" + IqError::timeout().debug_string() + ")"},
      {SessionError::unreadable_answer(PrekeyBundleError::list_not_found()),
       "pre-key fetch answer unreadable: <list> not found in pre-key response", "UnreadableAnswer(ListNotFound)"},
      {SessionError::primary_device_rejected(406), "the server rejected the primary device with code 406",
       "PrimaryDeviceRejected { code: 406 }"},
      {SessionError::abandoned(4, 3), "session establishment for 4 address(es) was abandoned by 3 successive callers",
       "Abandoned { count: 4, attempts: 3 }"},
      {SessionError::persist("disk \"full\""), "persisting the Signal state: disk \"full\"",
       "Persist(\"disk \\\"full\\\"\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  ASSERT_NE(cases[0].error.iq_error(), nullptr);
  EXPECT_EQ(cases[0].error.iq_error()->kind(), IqError::Kind::Timeout);
  ASSERT_NE(cases[1].error.answer_error(), nullptr);
  EXPECT_EQ(cases[1].error.answer_error()->kind(), PrekeyBundleError::Kind::ListNotFound);
  EXPECT_EQ(cases[2].error.iq_error(), nullptr);
}

TEST(PrekeyBundleErrorForms, DetailAppearsInTextAndDebugForm) {
  EXPECT_EQ(PrekeyBundleError::identity_key_length(33).debug_string(), "IdentityKeyLength(33)");
  EXPECT_EQ(PrekeyBundleError::device_identity_invalid("1:2@x").debug_string(), "DeviceIdentityInvalid(\"1:2@x\")");
  EXPECT_EQ(PrekeyBundleError::device_identity_invalid("1:2@x").message(),
            "device-identity ADV validation failed for companion 1:2@x");
}

}  // namespace
}  // namespace ferrule::client::sessions
