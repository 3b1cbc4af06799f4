// The <audio> elements of a call stanza: codec and rate, and each refusal.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/call/audio_codec.h"

namespace ferrule::ferrobase::iq::call {
namespace {

using binary::Node;
using binary::NodeBuilder;

Node audio(std::optional<std::string_view> enc, std::optional<std::string_view> rate) {
  auto builder = NodeBuilder("audio");
  if (enc) builder = std::move(builder).attr("enc", *enc);
  if (rate) builder = std::move(builder).attr("rate", *rate);
  return std::move(builder).build();
}

std::expected<CallAudioCodec, CallAudioError> parse(const Node& node) { return parse_audio(node.as_ref().attrs); }

TEST(CallAudioTest, ReadsCodecAndRate) {
  EXPECT_EQ(parse(audio("opus", "16000")), (CallAudioCodec{.enc = "opus", .rate = 16000}));
  EXPECT_EQ(parse(audio("opus", "4294967295"))->rate, 4294967295u);
}

TEST(CallAudioTest, RefusalsCarryTheirTexts) {
  struct Case {
    Node node;
    CallAudioError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {audio("opus", "4294967296"), CallAudioError::Kind::RateOverflow,
       "<audio enc=opus> 'rate'=4294967296 overflows u32"},
      {audio("opus", std::nullopt), CallAudioError::Kind::MissingRate, "<audio enc=opus> missing or invalid 'rate'"},
      {audio("opus", "fast"), CallAudioError::Kind::MissingRate, "<audio enc=opus> missing or invalid 'rate'"},
      {audio(std::nullopt, "8000"), CallAudioError::Kind::MissingEnc, "<audio> missing 'enc': "},
  };
  for (const auto& test : cases) {
    const auto result = parse(test.node);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), test.kind);
    if (test.kind == CallAudioError::Kind::MissingEnc) {
      EXPECT_TRUE(result.error().message().starts_with(test.text)) << result.error().message();
      EXPECT_NE(result.error().message().find("enc"), test.text.size());
    } else {
      EXPECT_EQ(result.error().message(), test.text);
    }
  }
}

TEST(CallAudioTest, CodecListStopsAtTheFirstRefusal) {
  const auto offer = NodeBuilder("offer")
                         .children({audio("opus", "16000"), NodeBuilder("video").build(), audio("opus", "8000")})
                         .build();
  const auto codecs = parse_audio_codecs(offer.as_ref());
  ASSERT_TRUE(codecs.has_value());
  EXPECT_EQ(codecs->size(), 2u);
  const auto bad = NodeBuilder("offer").children({audio("opus", "16000"), audio("pcm", std::nullopt)}).build();
  EXPECT_EQ(parse_audio_codecs(bad.as_ref()).error().message(), "<audio enc=pcm> missing or invalid 'rate'");
  std::vector<Node> many;
  for (std::size_t i = 0; i <= kMaxAudioCodecs; ++i) many.push_back(audio("opus", "16000"));
  const auto flood = NodeBuilder("offer").children(std::move(many)).build();
  EXPECT_EQ(parse_audio_codecs(flood.as_ref()).error().kind(), CallAudioError::Kind::TooMany);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::call
