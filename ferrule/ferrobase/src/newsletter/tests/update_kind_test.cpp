#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/src/newsletter/update_kind.h"

namespace ferrule::ferrobase::newsletter {
namespace {

TEST(UpdateKind, EveryKnownTagRoundTrips) {
  for (const auto kind : {PollType::Creation, PollType::QuizCreation, PollType::Vote,
                          PollType::ResultSnapshot, PollType::Edit}) {
    const auto tag = std::string(to_tag(kind));
    const auto parsed = update_kind_from_tag(tag);
    ASSERT_TRUE(parsed) << tag;
    EXPECT_EQ(*parsed, kind) << tag;
    EXPECT_EQ(channel_update_kind(tag), kind) << tag;
  }
  EXPECT_EQ(to_tag(PollType::QuizCreation), "quiz_creation");
  EXPECT_EQ(to_tag(PollType::ResultSnapshot), "result_snapshot");
}

TEST(UpdateKind, UnknownTextsAreRefusedByteForByte) {
  for (const std::string text : {"", "Vote", "vote ", " edit", "result-snapshot", "poll"}) {
    const auto parsed = update_kind_from_tag(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "unknown PollType: " + text);
    EXPECT_EQ(channel_update_kind(text), std::nullopt) << text;
  }
  const std::string with_nul("vote\0", 5);
  EXPECT_FALSE(update_kind_from_tag(with_nul));
}

}  // namespace
}  // namespace ferrule::ferrobase::newsletter
