#include "ferrule/ferrobase/support/debug_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

struct FormCase {
  std::string built;
  std::string expected;
};

TEST(DebugFormat, RecordsTuplesAndListsFollowTheGeneralRules) {
  const FormCase cases[] = {
      {DebugStruct("Cut").field("at", "3").field("why", debug_quoted("x")).finish(), R"(Cut { at: 3, why: "x" })"},
      {DebugStruct("Unit").finish(), "Unit"},
      {DebugTuple("Pair").field("1").field("2").finish(), "Pair(1, 2)"},
      {DebugTuple("One").field("None").finish(), "One(None)"},
      {DebugTuple("Unit").finish(), "Unit"},
      {DebugTuple("").field(debug_quoted("k")).field("7").finish(), R"(("k", 7))"},
      {DebugTuple("").finish(), "()"},
      {DebugList().entry("1").entry("2").entry("3").finish(), "[1, 2, 3]"},
      {DebugList().finish(), "[]"},
      {debug_bytes(std::vector<std::uint8_t>{0, 17, 255}), "[0, 17, 255]"},
      {debug_bytes({}), "[]"},
      {debug_number(std::uint16_t{65535}), "65535"},
      {debug_number(-3), "-3"},
      {debug_number(true), "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(DebugFormat, FormsNestByComposition) {
  const std::string inner = DebugStruct("Inner").field("n", "1").finish();
  const std::string list = debug_list(std::vector<int>{4, 5}, [](int v) { return debug_number(v); });
  EXPECT_EQ(DebugStruct("Outer").field("inner", inner).field("list", list).finish(),
            "Outer { inner: Inner { n: 1 }, list: [4, 5] }");
  EXPECT_EQ(DebugTuple("Some").field(DebugTuple("Nodes").field("[]").finish()).finish(), "Some(Nodes([]))");
}

TEST(DebugFormat, PrettyFormsPutEachFieldOnItsOwnIndentedLine) {
  const std::string inner = DebugStruct("Inner", true).field("n", "1").finish();
  EXPECT_EQ(inner, "Inner {\n    n: 1,\n}");
  EXPECT_EQ(DebugStruct("Outer", true).field("inner", inner).field("m", "2").finish(),
            "Outer {\n    inner: Inner {\n        n: 1,\n    },\n    m: 2,\n}");
  EXPECT_EQ(DebugTuple("Pair", true).field("1").field("2").finish(), "Pair(\n    1,\n    2,\n)");
  EXPECT_EQ(DebugTuple("Validation", true).field(R"("bad")").finish(), debug_tuple("Validation", R"("bad")", true));
  EXPECT_EQ(DebugList(true).entry("1").entry("2").finish(), "[\n    1,\n    2,\n]");
  EXPECT_EQ(DebugList(true).finish(), "[]");
  EXPECT_EQ(DebugStruct("Unit", true).finish(), "Unit");
}

}  // namespace
}  // namespace ferrule::ferrobase::support
