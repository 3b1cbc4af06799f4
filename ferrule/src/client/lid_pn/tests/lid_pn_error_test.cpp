#include "ferrule/src/client/lid_pn/lid_pn_error.h"

#include <gtest/gtest.h>

namespace ferrule::client::lid_pn {
namespace {

TEST(LidPnErrorTest, TextsDebugFormsAndCauseOfBothKinds) {
  const auto cause = StoreError::validation("disk said no");
  const auto persist = LidPnError::persist(cause);
  const auto read = LidPnError::read(cause);

  EXPECT_EQ(persist.message(), "persisting LID-PN mapping: " + cause.message());
  EXPECT_EQ(read.message(), cause.message());
  EXPECT_EQ(persist.debug_string(), "Persist(" + cause.debug_string() + ")");
  EXPECT_EQ(read.debug_string(), "Read(" + cause.debug_string() + ")");
  ASSERT_NE(persist.source(), nullptr);
  EXPECT_EQ(persist.source()->to_string(), cause.to_string());
  EXPECT_EQ(persist.kind(), LidPnError::Kind::Persist);
  EXPECT_EQ(read.kind(), LidPnError::Kind::Read);
}

}  // namespace
}  // namespace ferrule::client::lid_pn
