// Tests of the list helpers of session establishment.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/src/client/core/distinct_texts.h"

namespace ferrule::client::core {
namespace {

using ferrule::ferrobase::binary::Jid;

TEST(DistinctTextsTest, FirstOccurrencesInOrder) {
  const std::vector<std::string> texts{"b", "a", "b", "c", "a"};
  EXPECT_EQ(distinct_texts(texts), (SmallTexts{"b", "a", "c"}));
  EXPECT_TRUE(distinct_texts({}).empty());
  const std::vector<std::string> cased{"A", "a"};
  EXPECT_EQ(distinct_texts(cased).size(), 2u);
}

TEST(DistinctTextsTest, First406Entry) {
  const auto a = *Jid::parse("1@u.zaravuzu.net");
  const auto b = *Jid::parse("2@u.zaravuzu.net");
  const std::vector<std::pair<Jid, std::uint16_t>> entries{{a, 404}, {b, 406}, {a, 406}};
  EXPECT_EQ(first_406_entry(entries), b);
  const std::vector<std::pair<Jid, std::uint16_t>> none{{a, 500}};
  EXPECT_EQ(first_406_entry(none), std::nullopt);
}

}  // namespace
}  // namespace ferrule::client::core
