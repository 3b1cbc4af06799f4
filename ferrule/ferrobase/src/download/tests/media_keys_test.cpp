// Media-key expansion: the info text of every kind, the HKDF output and
// where the keys sit in it.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/download/media_keys.h"
#include "ferrule/ferrobase/src/download/tests/support/media_samples.h"

namespace ferrule::ferrobase::download {
namespace {

using samples::MediaKind;

TEST(MediaKeys, EveryKindHasItsInfoText) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0, "ZaravUzu Image Keys"},
      {1, "ZaravUzu Video Keys"},
      {2, "ZaravUzu Audio Keys"},
      {3, "ZaravUzu Document Keys"},
      {4, "ZaravUzu History Keys"},
      {5, "ZaravUzu App State Keys"},
      {6, "ZaravUzu Image Keys"},
      {7, "ZaravUzu Sticker Pack Keys"},
      {8, "ZaravUzu Sticker Pack Thumbnail Keys"},
      {9, "ZaravUzu Link Thumbnail Keys"},
      {10, "ZaravUzu Image Keys"},
  };
  for (const auto& [kind, text] : cases) {
    const auto info = media_info_text(kind);
    ASSERT_TRUE(info.has_value()) << int(kind);
    EXPECT_EQ(*info, text) << int(kind);
  }
  EXPECT_FALSE(media_info_text(11).has_value());
  EXPECT_FALSE(media_info_text(255).has_value());
}

TEST(MediaKeys, ExpansionMatchesAnIndependentHkdfForEveryKind) {
  const auto media_key = samples::sample_media_key("expansion");
  for (std::uint8_t kind = 0; kind <= kMaxMediaKind; ++kind) {
    const auto keys = expand_media_key(media_key, kind);
    ASSERT_TRUE(keys) << keys.error().message();
    const auto reference = testkit::localservice::expand_media_key(media_key, static_cast<MediaKind>(kind));
    EXPECT_EQ(keys->expanded(), reference) << int(kind);
    const auto iv = keys->iv();
    const auto cipher_key = keys->cipher_key();
    const auto mac_key = keys->mac_key();
    EXPECT_TRUE(std::equal(iv.begin(), iv.end(), reference.begin()));
    EXPECT_TRUE(std::equal(cipher_key.begin(), cipher_key.end(), reference.begin() + 16));
    EXPECT_TRUE(std::equal(mac_key.begin(), mac_key.end(), reference.begin() + 48));
  }
}

TEST(MediaKeys, ImageAliasesShareTheImageKeysAndOtherKindsDiffer) {
  const auto media_key = samples::sample_media_key("aliases");
  const auto image = expand_media_key(media_key, 0);
  const auto alias6 = expand_media_key(media_key, 6);
  const auto alias10 = expand_media_key(media_key, 10);
  const auto video = expand_media_key(media_key, 1);
  ASSERT_TRUE(image && alias6 && alias10 && video);
  EXPECT_EQ(image->expanded(), alias6->expanded());
  EXPECT_EQ(image->expanded(), alias10->expanded());
  EXPECT_NE(image->expanded(), video->expanded());
}

TEST(MediaKeys, UnknownKindIsRefused) {
  const auto media_key = samples::sample_media_key("unknown");
  const auto keys = expand_media_key(media_key, 11);
  ASSERT_FALSE(keys);
  EXPECT_EQ(keys.error().message(), "HKDF expand failed: unknown media kind 11");
}

}  // namespace
}  // namespace ferrule::ferrobase::download
