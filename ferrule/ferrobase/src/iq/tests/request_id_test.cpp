// Request ids: the prefix form, consecutive counter values shared by
// copies, and which id an <iq> node gets.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/request_id.h"

namespace ferrule::ferrobase::iq {
namespace {

std::string rid_id_of(const Node& node) { return std::string(std::string_view(*node.attr_str("id"))); }

TEST(RequestIdTest, PrefixIsTwoDecimalBytesAndCounterStartsAtZero) {
  EXPECT_EQ(RequestIdSource::prefix_from({37, 201}), "37.201");
  EXPECT_EQ(RequestIdSource::prefix_from({0, 9}), "0.9");
  const RequestIdSource ids(RequestIdSource::prefix_from({37, 201}));
  const RequestIdSource shared = ids;
  EXPECT_EQ(ids.next(), "37.201-0");
  EXPECT_EQ(shared.next(), "37.201-1");
  EXPECT_EQ(ids.next(), "37.201-2");
}

TEST(RequestIdTest, NodeTakesTheGivenIdOrTheNextOneNeverTheQuerys) {
  const RequestIdSource ids("1.2");
  auto with_own_id = new_get("usync", server_jid(), std::nullopt);
  with_own_id.id = "own";
  EXPECT_EQ(rid_id_of(build_iq_node(ids, with_own_id, std::nullopt)), "1.2-0");
  EXPECT_EQ(rid_id_of(build_iq_node(ids, with_own_id, "abc")), "abc");
  EXPECT_EQ(rid_id_of(build_iq_node(ids, new_set("w:g2", server_jid(), std::nullopt), std::nullopt)), "1.2-1");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq
