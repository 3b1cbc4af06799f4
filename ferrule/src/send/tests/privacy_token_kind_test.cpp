#include "ferrule/src/send/privacy_token_kind.h"

#include <gtest/gtest.h>

namespace ferrule::send {
namespace {

TEST(PrivacyTokenKind, DebugNamesInValueOrder) {
  EXPECT_EQ(debug_name(PrivacyTokenKind::TcToken), "TcToken");
  EXPECT_EQ(debug_name(PrivacyTokenKind::CsToken), "CsToken");
  EXPECT_EQ(debug_name(PrivacyTokenKind::None), "None");
  EXPECT_EQ(static_cast<int>(PrivacyTokenKind::None), 2);
}

}  // namespace
}  // namespace ferrule::send
