// The "edit" values and the bot answer parts, and the group vocabularies
// read with the same closed-table rule.
#include "ferrule/ferrobase/src/stanza/edit_vocabulary.h"

#include <string>

#include <gtest/gtest.h>

namespace ferrule::ferrobase::stanza {
namespace {

TEST(EditVocabularyTest, EditKindsKeepUnknownTexts) {
  struct Case {
    std::string_view text;
    EditKindName kind;
  };
  for (const auto c : {Case{"", EditKindName::Empty}, Case{"1", EditKindName::MessageEdit},
                       Case{"2", EditKindName::PinInChat}, Case{"3", EditKindName::AdminEdit},
                       Case{"7", EditKindName::SenderRevoke}, Case{"8", EditKindName::AdminRevoke},
                       Case{"4", EditKindName::Other}, Case{" 1", EditKindName::Other}}) {
    SCOPED_TRACE(c.text);
    const auto parsed = EditKind::parse(c.text);
    EXPECT_EQ(parsed.value(), c.kind);
    EXPECT_EQ(parsed.text(), c.text) << "the text is written back as read";
  }
}

TEST(EditVocabularyTest, BotEditTypesAreClosed) {
  EXPECT_EQ(parse_closed<BotEditType>("first"), BotEditType::First);
  EXPECT_EQ(parse_closed<BotEditType>("inner"), BotEditType::Inner);
  EXPECT_EQ(parse_closed<BotEditType>("last"), BotEditType::Last);
  const auto unknown = parse_closed<BotEditType>("Last");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "unknown BotEditType: Last");
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
