#include "src/ui/i18n.h"

#include <gtest/gtest.h>

namespace orvo::ui::i18n {
namespace {

TEST(Language, FromLocaleNames) {
  EXPECT_EQ(language_from_locale("pt_BR.UTF-8"), 1);
  EXPECT_EQ(language_from_locale("pt_PT.UTF-8"), 0);
  EXPECT_EQ(language_from_locale("de_DE@euro"), 2);
  EXPECT_EQ(language_from_locale("zh_CN"), 7);
  EXPECT_EQ(language_from_locale("zh_TW.UTF-8"), 8);
  EXPECT_EQ(language_from_locale("id_ID"), 10);
  EXPECT_EQ(language_from_locale("C"), 0);
}

TEST(Language, AboveTenCountsAsEnglish) {
  set_interface_language(11);
  EXPECT_EQ(interface_language(), 0);
  set_interface_language(6);
  EXPECT_EQ(interface_language(), 6);
  set_interface_language(0);
}

}  // namespace
}  // namespace orvo::ui::i18n
