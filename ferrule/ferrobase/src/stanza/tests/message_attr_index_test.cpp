#include "ferrule/ferrobase/src/stanza/message_attr_index.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace ferrule::ferrobase::stanza {
namespace {

TEST(MessageAttrIndex, FirstOccurrenceWinsAndUnknownNamesAreSkipped) {
  const std::array<std::string_view, 7> names = {"from", "x-custom", "participant", "id", "participant",
                                                 "Type", "t"};
  const auto index = MessageAttrIndex::of(names);
  EXPECT_EQ(index.position(MessageAttr::From), 0U);
  EXPECT_EQ(index.position(MessageAttr::Participant), 2U);
  EXPECT_EQ(index.position(MessageAttr::Id), 3U);
  EXPECT_EQ(index.position(MessageAttr::T), 6U);
  EXPECT_EQ(index.position(MessageAttr::Type), std::nullopt);
  EXPECT_EQ(index.position(MessageAttr::Edit), std::nullopt);
}

TEST(MessageAttrIndex, EverySlotIsReachable) {
  const auto& texts = VocabularyTable<MessageAttr>::kTexts;
  // Reversed order, so a slot that ignored its ordinal would show.
  MessageAttrIndex index;
  for (std::size_t i = 0; i < texts.size(); ++i) index.offer(texts[texts.size() - 1 - i], i);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(index.position(static_cast<MessageAttr>(i)), texts.size() - 1 - i) << texts[i];
  }
}

TEST(MessageAttrIndex, EmptyListHasNoSlots) {
  const auto index = MessageAttrIndex::of({});
  for (std::size_t i = 0; i < VocabularyTable<MessageAttr>::kTexts.size(); ++i) {
    EXPECT_EQ(index.position(static_cast<MessageAttr>(i)), std::nullopt);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
