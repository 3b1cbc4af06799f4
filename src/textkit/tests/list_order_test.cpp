#include "src/textkit/list_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orvo::textkit::order {
namespace {

bool equal_under(bool (*less)(std::string_view, std::string_view), std::string_view a, std::string_view b) {
  return !less(a, b) && !less(b, a);
}

TEST(ListOrder, TextsCompareByUtf8BytesWithPrefixFirst) {
  EXPECT_TRUE(text_less("abc", "abcd"));
  EXPECT_TRUE(text_less("Zeta", "alpha")) << "bytes, not letters";
  EXPECT_TRUE(text_less("z", "\xC3\xA9")) << "a lead byte above 0x7f sorts after ASCII";
}

TEST(ListOrder, AccentedLowercaseAndPlainCapitalAreEqualOnlyWhenFolded) {
  const std::string accented = "\xC3\xA9mile";  // émile
  const std::string capital = "Emile";
  EXPECT_TRUE(equal_under(folded_less, accented, capital));
  EXPECT_FALSE(equal_under(lowercase_less, accented, capital));
  EXPECT_TRUE(folded_then_exact_less(accented, "b", capital, "c")) << "equal folded texts fall back to the other text";
  EXPECT_FALSE(folded_then_exact_less(accented, "c", capital, "b"));
}

TEST(ListOrder, LeadingTildesAreIgnored) {
  EXPECT_TRUE(equal_under(lowercase_without_tilde_less, "~~Maria", "maria"));
  EXPECT_TRUE(lowercase_without_tilde_less("~Zed", "anna") == false);
  EXPECT_TRUE(lowercase_without_tilde_less("~~anna", "Bob"));
  EXPECT_EQ(lowercase_without_tilde_key("~~~"), "");
}

TEST(ListOrder, FirstPresentTextIsTheKey) {
  const ContactTexts only_number{std::nullopt, std::nullopt, "+49 30"};
  const ContactTexts empty_first{std::string(""), std::string("Berta"), "+1"};
  const ContactTexts named{std::string("anton"), std::string("Zora"), "+2"};
  EXPECT_EQ(first_present_key(empty_first), "berta");
  EXPECT_EQ(first_present_key(only_number), "+49 30");
  std::vector<ContactTexts> list{empty_first, named, only_number};
  std::sort(list.begin(), list.end(), first_present_less);
  EXPECT_EQ(list[0].always, "+49 30");
  EXPECT_EQ(list[1].always, "+2");
  EXPECT_EQ(list[2].always, "+1");
}

TEST(ListOrder, SenderNamesAreLookedUpAndFolded) {
  const SenderName name_of = [](std::string_view id) -> std::string {
    if (id == "1") return "You";
    if (id == "2") return "\xC3\x81lvaro";  // Álvaro
    return "bea";
  };
  std::vector<std::string> ids{"1", "3", "2"};
  std::sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    return folded_sender_less(name_of, a, b);
  });
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "1"}));
}

TEST(ListOrder, LargerNumbersFirstThenFoldedNames) {
  const ChatSummaries summaries{{"a", 5}, {"b", 9}};
  std::vector<NamedItem> items{{"x", "Zulu"}, {"a", "alpha"}, {"y", "\xC3\xA9" "cho"}, {"b", "bravo"}};
  std::sort(items.begin(), items.end(),
            [&](const NamedItem& l, const NamedItem& r) { return number_then_folded_less(summaries, l, r); });
  std::vector<std::string> order;
  for (const auto& item : items) order.push_back(item.id);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "y", "x"})) << "no entry counts as 0, then by folded name";
}

TEST(ListOrder, UnlistedStickerPacksComeLast) {
  const std::vector<std::string> stored{"cats", "dogs"};
  std::vector<std::filesystem::path> packs{"/s/new", "/s/dogs", "/s/", "/s/cats"};
  std::stable_sort(packs.begin(), packs.end(), [&](const auto& a, const auto& b) {
    return listed_position_less(stored, a, b);
  });
  EXPECT_EQ(packs[0], "/s/cats");
  EXPECT_EQ(packs[1], "/s/dogs");
  EXPECT_EQ(packs[2], "/s/new") << "unlisted ones keep their order after the listed";
  EXPECT_EQ(packs[3], "/s/");
  EXPECT_EQ(listed_position(stored, "/s/.."), std::nullopt);
}

}  // namespace
}  // namespace orvo::textkit::order
