#include "ferrule/ferrobase/support/debug_format.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrule::ferrobase::support {
namespace {

struct QuoteCase {
  std::string text;
  std::string quoted;
};

TEST(DebugFormat, QuotesAndEscapesEveryControlCharacter) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xc3\xa9 \xf0\x9f\x99\x82", "\"caf\xc3\xa9 \xf0\x9f\x99\x82\""},  // printable UTF-8 stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.quoted;
}

TEST(DebugFormat, AppendsToWhatIsThere) {
  std::string out = "Error { message: ";
  append_debug_quoted(out, "x\"y");
  EXPECT_EQ(out, R"(Error { message: "x\"y")");
}

TEST(DebugFormat, OptionalsAreNoneOrSome) {
  EXPECT_EQ(debug_optional(std::optional<std::string>{}), "None");
  EXPECT_EQ(debug_optional(std::optional<std::string>{"a\nb"}), R"(Some("a\nb"))");
  EXPECT_EQ(debug_optional(std::optional<int>{7}, [](int v) { return std::to_string(v); }), "Some(7)");
}

TEST(DebugFormat, TuplesNestAndIndentWhenPretty) {
  EXPECT_EQ(debug_tuple("Validation", R"("bad")"), R"(Validation("bad"))");
  EXPECT_EQ(debug_tuple("Validation", R"("bad")", true), "Validation(\n    \"bad\",\n)");
  const std::string inner = debug_tuple("Inner", "1", true);
  EXPECT_EQ(debug_tuple("Outer", inner, true), "Outer(\n    Inner(\n        1,\n    ),\n)");
}

}  // namespace
}  // namespace ferrule::ferrobase::support
