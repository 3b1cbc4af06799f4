#include "src/textkit/fold.h"

#include <gtest/gtest.h>

namespace orvo::textkit {
namespace {

TEST(FoldForSearch, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case c : {Case{"Hello World", "hello world"}, Case{"\xC3\x89mile", "emile"},   // Émile
                       Case{"\xC3\xA9mile", "emile"},                                         // émile
                       Case{"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},                          // ß stays (lowercase)
                       Case{"\xC4\xB0stanbul", "istanbul"},                                   // İ: dot is a mark
                       Case{"\xCE\x86\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1", "\xCE\xB1\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1"},  // Αθηνα accent dropped
                       Case{"", ""}}) {
    EXPECT_EQ(fold_for_search(c.in), c.out) << c.in;
  }
}

TEST(ToLowercase, FullUnicodeMapping) {
  EXPECT_EQ(to_lowercase("\xC3\x89mile"), "\xC3\xA9mile") << "accents are kept";
  EXPECT_EQ(to_lowercase("ABC"), "abc");
}

}  // namespace
}  // namespace orvo::textkit
