#include "ferrule/ferrobase/support/error_chain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/support/failure_list.h"

namespace ferrule::ferrobase::support {
namespace {

/// A typed error that is not an ErrorObject, with its own debug form.
struct CodeError {
  int code = 0;
  [[nodiscard]] std::string message() const { return "code " + std::to_string(code); }
  [[nodiscard]] std::string debug(bool) const { return "CodeError(" + std::to_string(code) + ")"; }
};

/// A typed error that carries a cause of its own.
struct WrapError {
  BoxedError inner;
  [[nodiscard]] std::string message() const { return "wrapper"; }
  [[nodiscard]] const ErrorObject* cause() const { return inner.get(); }
};

/// A chain link type of its own.
class LinkError final : public ErrorObject {
 public:
  std::string to_string() const override { return "link"; }
  std::string debug_string(bool) const override { return "LinkError"; }
};

TEST(GeneralError, MessageWithoutCause) {
  const GeneralError error = GeneralError::msg("nothing to do");
  EXPECT_EQ(error.message(), "nothing to do");
  EXPECT_EQ(error.chain_text(), "nothing to do");
  EXPECT_EQ(error.cause(), nullptr);
  EXPECT_EQ(error.debug(), R"(GeneralError { message: "nothing to do", cause: None })");
}

TEST(GeneralError, ContextKeepsTheTypedCauseFindable) {
  const GeneralError error = GeneralError::context("Download failed with status: 404", CodeError{404});
  EXPECT_EQ(error.message(), "Download failed with status: 404");
  EXPECT_EQ(error.chain_text(), "Download failed with status: 404: code 404");
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->to_string(), "code 404");
  EXPECT_EQ(error.as<CodeError>(), nullptr);  // the head is the message
  const CodeError* found = error.find<CodeError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, 404);
  EXPECT_EQ(error.find<LinkError>(), nullptr);
  EXPECT_EQ(error.debug(),
            R"(GeneralError { message: "Download failed with status: 404", cause: Some(CodeError(404)) })");
}

TEST(GeneralError, FromTypedErrorIsThatError) {
  const GeneralError error = GeneralError::from(WrapError{std::make_shared<LinkError>()});
  EXPECT_EQ(error.message(), "wrapper");
  EXPECT_NE(error.as<WrapError>(), nullptr);
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->to_string(), "link");
  EXPECT_NE(error.find<LinkError>(), nullptr);
  EXPECT_EQ(error.chain_text(), "wrapper: link");
  // No debug form of its own: the text, quoted.
  EXPECT_EQ(error.debug(), R"("wrapper")");
}

TEST(GeneralError, NestedGeneralErrorsShareOneChain) {
  const GeneralError inner = GeneralError::context("inner", CodeError{7});
  const GeneralError outer = GeneralError::context("outer", inner);
  EXPECT_EQ(outer.chain_text(), "outer: inner: code 7");
  EXPECT_EQ(outer.cause(), inner.boxed().get());
  EXPECT_EQ(GeneralError::from(inner).boxed(), inner.boxed());  // not wrapped twice
  ASSERT_NE(outer.find<CodeError>(), nullptr);
  EXPECT_EQ(outer.find<CodeError>()->code, 7);
}

TEST(GeneralError, ChainTextWritesARepeatedTextOnce) {
  const GeneralError same = GeneralError::context("code 3", CodeError{3});
  EXPECT_EQ(same.chain_text(), "code 3");
  const GeneralError different = GeneralError::context("a", GeneralError::context("code 3", CodeError{3}));
  EXPECT_EQ(different.chain_text(), "a: code 3");
}

TEST(GeneralError, ChainWalkStopsAtTheDepthBound) {
  GeneralError error = GeneralError::context("0", CodeError{1});
  for (int i = 1; i < kMaxChainDepth + 10; ++i) error = GeneralError::context(std::to_string(i), error);
  EXPECT_EQ(error.find<CodeError>(), nullptr);  // beyond the bound
  const GeneralError short_chain = GeneralError::context("a", GeneralError::context("b", CodeError{2}));
  EXPECT_NE(short_chain.find<CodeError>(), nullptr);
}

TEST(TextError, DisplayAndDebug) {
  EXPECT_EQ(make_text_error("bad \"x\"")->to_string(), "bad \"x\"");
  EXPECT_EQ(make_text_error("bad")->debug_string(), R"("bad")");
  EXPECT_EQ(make_text_error("bad", "Custom")->debug_string(), R"(Custom("bad"))");
}

TEST(FailureList, JoinsItemsWithCommas) {
  const struct {
    std::vector<std::string> items;
    std::optional<std::string> text;
  } cases[] = {
      {{}, std::nullopt},         {{"a"}, "a"}, {{"a", "b"}, "a, b"},
      {{"", "b"}, "b"},  // an empty first item leaves the text empty, so no separator
      {{"a", "", "c"}, "a, , c"},
  };
  for (const auto& c : cases) {
    FailureList list;
    for (const auto& item : c.items) list.append(item);
    EXPECT_EQ(list.text(), c.text);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::support
