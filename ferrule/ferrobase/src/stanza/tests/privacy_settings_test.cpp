#include "ferrule/ferrobase/src/stanza/privacy_settings.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::stanza {
namespace {

TEST(PrivacySettingsTest, GetFindsTheFirstEntryOfTheSameKindOfCategory) {
  const PrivacySettings list{{
      {PrivacyCategory::other("readreceipts"), PrivacyValue::parse("none")},
      {PrivacyCategoryName::Last, PrivacyValueName::Contacts},
      {PrivacyCategory::other("stickers"), PrivacyValueName::All},
      {PrivacyCategoryName::Last, PrivacyValueName::None},
  }};

  const PrivacySetting* last = list.get(PrivacyCategoryName::Last);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last, &list.settings[1]);

  const PrivacySetting* stickers = list.get(PrivacyCategory::other("stickers"));
  ASSERT_NE(stickers, nullptr);
  EXPECT_EQ(stickers, &list.settings[2]);

  // A named category is not found through a free-form entry of the same text.
  EXPECT_EQ(list.get(PrivacyCategoryName::ReadReceipts), nullptr);
  EXPECT_EQ(list.get(PrivacyCategory::other("readreceipts")), &list.settings[0]);
  EXPECT_EQ(list.get(PrivacyCategory::other("Stickers")), nullptr);
  EXPECT_EQ(list.get(PrivacyCategory::other("last")), nullptr);
  EXPECT_EQ(PrivacySettings{}.get(PrivacyCategoryName::Online), nullptr);
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
