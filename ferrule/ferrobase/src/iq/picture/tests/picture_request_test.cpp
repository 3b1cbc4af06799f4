#include "ferrule/ferrobase/src/iq/picture/picture_request.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::iq::picture {
namespace {

TEST(PictureRequestTest, MakeCopiesTargetAndKindAndLeavesTheRestAbsent) {
  binary::Jid target;
  target.user = binary::CompactText("15550001111");
  target.device = 3;
  const PictureRequest request = PictureRequest::make(target, 2);
  EXPECT_EQ(request.target, target);
  EXPECT_EQ(request.kind, 2U);
  EXPECT_FALSE(request.existing_id || request.query || request.invite_code || request.persona_id || request.context);
  EXPECT_FALSE(request.common_group.has_value());
  EXPECT_FALSE(request.is_community);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::picture
