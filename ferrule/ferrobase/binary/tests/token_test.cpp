#include "ferrule/ferrobase/binary/src/token.h"

#include "ferrule/ferrobase/binary/src/jid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ferrule::ferrobase::binary {
namespace {

TEST(Token, KnownPositions) {
  EXPECT_EQ(token::find("xmlstreamstart"), (token::Token{false, 0, 1}));
  EXPECT_EQ(token::find("type"), (token::Token{false, 0, 4}));
  EXPECT_EQ(token::find("screen_height"), (token::Token{false, 0, 235}));
  EXPECT_EQ(token::find("read-self"), (token::Token{true, 0, 0}));
  EXPECT_EQ(token::find("mute_v2"), (token::Token{true, 0, 255}));
  EXPECT_EQ(token::find("reject"), (token::Token{true, 1, 0}));
  EXPECT_EQ(token::find("64"), (token::Token{true, 2, 0}));
  EXPECT_EQ(token::find("1961"), (token::Token{true, 3, 255}));
  EXPECT_EQ(token::find(jid::kUserServer), (token::Token{false, 0, 3}));
  EXPECT_EQ(token::find(jid::kGroupServer), (token::Token{false, 0, 28}));
  EXPECT_EQ(token::find("mute_v2")->id(), 511);
}

TEST(Token, MissesAreExact) {
  EXPECT_FALSE(token::find("Type"));
  EXPECT_FALSE(token::find(""));
  EXPECT_FALSE(token::find(std::string("type\0", 5)));
  EXPECT_FALSE(token::find("typ"));
  EXPECT_FALSE(token::find("types"));
  EXPECT_FALSE(token::find(std::string("\0", 1)));
  const std::string longest = "mms4_media_retry_notification_encryption_enabled";
  ASSERT_EQ(longest.size(), 48u);
  EXPECT_TRUE(token::find(longest));
  EXPECT_FALSE(token::find(longest + "x"));
  // Same length, same first and last four bytes as a long token: the key
  // collides but the bytes differ.
  std::string twin = longest;
  twin[10] = 'X';
  EXPECT_FALSE(token::find(twin));
}

TEST(Token, EveryEntryRoundTripsThroughTheIndex) {
  std::set<std::string> seen;
  std::size_t short_texts = 0;
  for (std::uint16_t id = 1; id < 1280; ++id) {
    const auto text = token::text_of(id);
    if (id >= 236 && id < 256) {
      EXPECT_TRUE(text.empty());
      continue;
    }
    ASSERT_FALSE(text.empty()) << id;
    ASSERT_LE(text.size(), 48u);
    for (const char c : text) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << text;
    const auto found = token::find(text);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(found->id(), id) << text;
    seen.insert(std::string(text));
    if (text.size() <= 4) ++short_texts;
  }
  EXPECT_EQ(seen.size(), 1259u);
  // The group server domain is longer than four bytes here, so one fewer
  // short text than a two-letter domain would give.
  EXPECT_EQ(short_texts, 668u);
}

TEST(Token, LookupSharesDictionaryStorage) {
  const auto token_text = token::lookup_token(std::string("participant"));
  EXPECT_TRUE(token_text.is_static());
  EXPECT_EQ(token_text.data(), token::kSingleByteTokens[5].data());
  const auto other = token::lookup_token("participants-x");
  EXPECT_FALSE(other.is_static());
  EXPECT_EQ(other, "participants-x");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
