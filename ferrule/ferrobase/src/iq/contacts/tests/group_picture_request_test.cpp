// The group picture values: setting needs an image, an empty one means
// removal when the caller allows it.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/contacts/group_picture_request.h"

namespace ferrule::ferrobase::iq::contacts {
namespace {

binary::Jid gp_group() { return binary::Jid::with_user_server("120363", binary::JidServer::Group); }

TEST(GroupPictureRequestTest, EmptyImageMeansRemovalOnlyThroughForGroup) {
  EXPECT_EQ(PictureRequest::for_group(gp_group(), {}), PictureRequest::remove_group(gp_group()));
  EXPECT_FALSE(PictureRequest::remove_group(gp_group()).image.has_value());

  const auto one_byte = PictureRequest::for_group(gp_group(), {0xFF});
  EXPECT_EQ(one_byte.target, gp_group());
  EXPECT_EQ(one_byte.image, binary::Bytes{0xFF});
  EXPECT_EQ(PictureRequest::set_group(gp_group(), {0xFF}), one_byte);

  const auto refused = PictureRequest::set_group(gp_group(), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "image_data cannot be empty; use remove_group() to delete");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::contacts
