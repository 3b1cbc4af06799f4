// The MEX request stanza and reading its answer by the query.
#include "ferrule/ferrobase/src/iq/mex/mex_query.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::mex {
namespace {

TEST(MexQueryTest, RequestCarriesTheDocumentIdAndTheVariablesAsBytes) {
  const std::string json = R"({"input":{"key":"v"}})";
  const MexQuery query{.variables = binary::Bytes(json.begin(), json.end()), .name = "Op", .doc_id = "987"};
  const auto iq = build_query_iq(query);
  EXPECT_EQ(iq.namespace_, "w:mex");
  EXPECT_EQ(iq.type, IqType::Get);
  EXPECT_EQ(iq.to, server_jid());
  const auto& children = std::get<std::vector<Node>>(*iq.content);
  ASSERT_EQ(children.size(), 1u);
  const auto& node = children[0];
  EXPECT_EQ(node.tag.view(), "query");
  ASSERT_EQ(node.attrs.size(), 1u);
  EXPECT_EQ(node.attr_str("query_id")->view(), "987");
  ASSERT_TRUE(node.content.has_value());
  EXPECT_EQ(std::get<binary::Bytes>(*node.content), query.variables) << "binary content, not text";
}

TEST(MexQueryTest, FatalAnswerNamesTheQuery) {
  const MexQuery query{.name = "FetchChannel", .doc_id = "1"};
  const std::string document =
      R"({"data":{"x":1},"errors":[{"message":"a"},{"message":"b","extensions":{"error_code":404}}]})";
  const auto answer =
      binary::NodeBuilder("iq")
          .children(
              {binary::NodeBuilder("result").bytes(binary::Bytes(document.begin(), document.end())).build()})
          .build();
  const auto read = parse_response(query, answer);
  ASSERT_FALSE(read.has_value());
  ASSERT_NE(read.error().fatal_error(), nullptr);
  EXPECT_EQ(read.error().message(), "MEX fatal error (query=FetchChannel, code=404): b");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::mex
