#include "ferrule/ferrobase/src/stanza/attr_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace ferrule::ferrobase::stanza {
namespace {

using binary::AttrRef;
using binary::AttrValueRef;
using binary::CompactText;
using binary::JidRef;
using binary::JidServer;
using binary::TextRef;

AttrRef text_attr(std::string_view key, std::string_view value) {
  return AttrRef{TextRef::from_static(key), AttrValueRef(TextRef::from_static(value))};
}

AttrRef jid_attr(std::string_view key) {
  JidRef jid;
  jid.user = TextRef::from_static("5550100");
  jid.server = JidServer::Pn;
  return AttrRef{TextRef::from_static(key), AttrValueRef(jid)};
}

TEST(AttrText, AJidValueIsNotText) {
  const std::vector<AttrRef> attrs{jid_attr("from"), text_attr("id", "1")};
  EXPECT_EQ(attr_text(attrs, "from"), std::nullopt);
}

TEST(AttrText, TheFirstTextPairOfTheKeyWins) {
  const std::vector<AttrRef> attrs{jid_attr("to"), text_attr("to", "first"), text_attr("to", "second")};
  EXPECT_EQ(attr_text(attrs, "to"), std::optional<std::string>("first"));
}

TEST(AttrText, InvalidUtf8IsSkippedAndTheScanGoesOn) {
  const std::vector<AttrRef> attrs{text_attr("type", "\xFF\xFE"), text_attr("type", "result")};
  EXPECT_EQ(attr_text(attrs, "type"), std::optional<std::string>("result"));
  const std::vector<AttrRef> only_bad{text_attr("type", "\xC3")};
  EXPECT_EQ(attr_text(only_bad, "type"), std::nullopt);
}

TEST(AttrText, KeysMatchExactlyAndAbsentKeysGiveNone) {
  const std::vector<AttrRef> attrs{text_attr("Type", "a"), text_attr("type ", "b"), text_attr("", "c")};
  EXPECT_EQ(attr_text(attrs, "type"), std::nullopt);
  EXPECT_EQ(attr_text(attrs, ""), std::optional<std::string>("c"));
  EXPECT_EQ(attr_text({}, "type"), std::nullopt);
}

TEST(AttrText, AnEmptyTextValueIsText) {
  const std::vector<AttrRef> attrs{text_attr("id", "")};
  EXPECT_EQ(attr_text(attrs, "id"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace ferrule::ferrobase::stanza
