#include "ferrule/ferrobase/binary/src/stanza_value.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::binary {
namespace {

TEST(StanzaValue, ExactTextTests) {
  EXPECT_TRUE(stanza_value::is_one("1"));
  for (const auto text : {"01", " 1", "1 ", "", "true"}) EXPECT_FALSE(stanza_value::is_one(text)) << text;
  EXPECT_TRUE(stanza_value::is_video("video"));
  EXPECT_FALSE(stanza_value::is_video("Video"));
  EXPECT_TRUE(stanza_value::is_group("group"));
  EXPECT_FALSE(stanza_value::is_group("groups"));
}

TEST(StanzaValue, UpgradableAndOrientation) {
  const Node call = NodeBuilder("offer")
                        .attr("av-upgradable", "1")
                        .children({NodeBuilder("audio").attr("device_orientation", "9").build(),
                                   NodeBuilder("video").attr("device_orientation", "3").build(),
                                   NodeBuilder("video").attr("device_orientation", "4").build()})
                        .build();
  const auto bytes = encoder::marshal(call);
  ASSERT_TRUE(bytes);
  const auto node = unmarshal_ref(ByteView(*bytes).subspan(1));
  ASSERT_TRUE(node);
  EXPECT_TRUE(stanza_value::upgradable_to_video(node->attrs));
  EXPECT_EQ(stanza_value::video_orientation(node->content), 3);

  const Node zero = NodeBuilder("offer").attr("av-upgradable", "0").string_content("x").build();
  const auto zero_ref = zero.as_ref();
  EXPECT_FALSE(stanza_value::upgradable_to_video(zero_ref.attrs));
  EXPECT_EQ(stanza_value::video_orientation(zero_ref.content), std::nullopt);
  EXPECT_FALSE(stanza_value::upgradable_to_video(NodeBuilder("offer").build().as_ref().attrs));

  const Node bad = NodeBuilder("offer").children({NodeBuilder("video").attr("device_orientation", "256").build()}).build();
  EXPECT_EQ(stanza_value::video_orientation(bad.as_ref().content), std::nullopt);
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
