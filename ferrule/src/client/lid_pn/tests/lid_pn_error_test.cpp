#include "ferrule/src/client/lid_pn/lid_pn_error.h"

#include <gtest/gtest.h>

namespace ferrule::client::lid_pn {
namespace {

TEST(LidPnErrorTest, TextsDebugFormsAndCauseOfEveryKind) {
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

  const auto batch = LidPnError::persist_batch(cause);
  EXPECT_EQ(batch.message(), "persisting LID-PN mapping batch: " + cause.message());
  EXPECT_EQ(batch.debug_string(), "PersistBatch(" + cause.debug_string() + ")");
  EXPECT_EQ(batch.kind(), LidPnError::Kind::PersistBatch);
  ASSERT_NE(batch.source(), nullptr);
}

}  // namespace
}  // namespace ferrule::client::lid_pn
