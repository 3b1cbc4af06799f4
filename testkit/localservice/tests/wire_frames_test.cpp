#include "testkit/localservice/wire_frames.h"

#include <gtest/gtest.h>

namespace testkit::localservice {
namespace {

/// Takes every whole frame into `out`; false when the stream refused.
bool drain(ClientStream& stream, std::vector<Bytes>* out) {
  for (;;) {
    auto frame = stream.next_frame();
    if (!frame) return false;
    if (!*frame) return true;
    out->push_back(**frame);
  }
}

TEST(ClientStreamTest, PlainIntroThenFramesSplitAcrossPushes) {
  ClientStream stream;
  std::vector<Bytes> frames;
  stream.push(Bytes{0x5A, 0x55});
  EXPECT_TRUE(drain(stream, &frames));
  stream.push(Bytes{0x06, 0x03, 0x00, 0x00});
  EXPECT_TRUE(drain(stream, &frames));
  stream.push(Bytes{0x03, 'a', 'b'});
  EXPECT_TRUE(drain(stream, &frames));
  EXPECT_TRUE(frames.empty());
  stream.push(Bytes{'c', 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 'z'});
  EXPECT_TRUE(drain(stream, &frames));
  EXPECT_EQ(frames, (std::vector<Bytes>{{'a', 'b', 'c'}, {}, {'z'}}));
  EXPECT_TRUE(stream.intro_read());
  EXPECT_FALSE(stream.routing_info());
}

TEST(ClientStreamTest, RoutedIntroCarriesItsRoutingInformation) {
  ClientStream stream;
  std::vector<Bytes> frames;
  stream.push(Bytes{0x45, 0x44, 0x00, 0x01, 0x00, 0x00, 0x02, 0x01, 0x02, 0x5A, 0x55, 0x06, 0x03, 0x00, 0x00, 0x01, 'q'});
  EXPECT_TRUE(drain(stream, &frames));
  ASSERT_TRUE(stream.routing_info());
  EXPECT_EQ(*stream.routing_info(), (Bytes{0x01, 0x02}));
  EXPECT_EQ(frames, (std::vector<Bytes>{{'q'}}));
}

struct RefusalCase {
  Bytes bytes;
  std::string reason;
};

class ClientStreamRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ClientStreamRefusalTest, RefusesWithItsReason) {
  ClientStream stream(/*max_frame_length=*/1000);
  stream.push(GetParam().bytes);
  const auto frame = stream.next_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().reason, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientStreamRefusalTest,
    ::testing::Values(RefusalCase{{'G', 'E', 'T', ' '}, "wrong connection intro 47455420"},
                      RefusalCase{{0x45, 0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 'X', 'X', 0x06, 0x03},
                                  "routed intro not followed by the plain intro: 58580603"},
                      // Refused on the announced length, before any byte of the frame.
                      RefusalCase{{0x5A, 0x55, 0x06, 0x03, 0x00, 0x03, 0xE9}, "frame of 1001 bytes exceeds the limit of 1000"},
                      RefusalCase{{0x45, 0x44, 0x00, 0x01, 0xFF, 0xFF, 0xFF}, "routing information of 16777215 bytes"}));

TEST(ClientStreamTest, FrameOfExactlyTheLimitIsAccepted) {
  ClientStream stream(/*max_frame_length=*/4);
  std::vector<Bytes> frames;
  stream.push(Bytes{0x5A, 0x55, 0x06, 0x03, 0x00, 0x00, 0x04, 1, 2, 3, 4});
  EXPECT_TRUE(drain(stream, &frames));
  EXPECT_EQ(frames, (std::vector<Bytes>{{1, 2, 3, 4}}));
}

TEST(FrameBytesTest, ThreeByteBigEndianLengthThenThePayload) {
  EXPECT_EQ(frame_bytes(Bytes{'a', 'b', 'c'}), (Bytes{0x00, 0x00, 0x03, 'a', 'b', 'c'}));
  const Bytes large(0x010203, 7);
  const auto framed = frame_bytes(large);
  EXPECT_EQ(framed.size(), large.size() + 3);
  EXPECT_EQ((Bytes{framed[0], framed[1], framed[2]}), (Bytes{0x01, 0x02, 0x03}));
}

}  // namespace
}  // namespace testkit::localservice
