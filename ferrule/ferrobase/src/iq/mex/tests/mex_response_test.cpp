// Reading MEX reply documents strictly, choosing the error entry that
// stands for a failed reply, and the stale persisted-query warning.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/iq/mex/mex_response.h"
#include "testkit/support/log_capture.h"

namespace ferrule::ferrobase::iq::mex {
namespace {

using binary::NodeBuilder;

std::string mex_nested(std::size_t levels) {
  std::string text;
  for (std::size_t index = 1; index < levels; ++index) text += "[";
  text += "[]";
  for (std::size_t index = 1; index < levels; ++index) text += "]";
  return "{\"data\":" + text + "}";
}

TEST(MexReadTest, ReadableDocuments) {
  struct Case {
    std::string name;
    std::string document;
    std::optional<std::string> data;
    std::size_t errors;
  };
  const std::vector<Case> cases{
      {"data only", R"({"data":{"a":1}})", R"({"a":1})", 0},
      {"null data, empty errors", R"({"data":null,"errors":[]})", std::nullopt, 0},
      {"empty object", "{}", std::nullopt, 0},
      {"unlisted member skipped", R"({"data":1,"x":[1,"a",null,{"b":[]}],"x":2})", "1", 0},
      {"array form", R"(["s",null])", "\"s\"", 0},
      {"line feeds after", "{}\n\r\n \t", std::nullopt, 0},
      {"entry array form", R"({"errors":[["m",[7,false,null,"high"]]]})", std::nullopt, 1},
      {"lowest i32", R"({"errors":[{"message":"m","extensions":{"error_code":-2147483648}}]})", std::nullopt, 1},
      {"127 levels", mex_nested(126), mex_nested(126).substr(8, mex_nested(126).size() - 9), 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto read = read_response(std::string_view(test.document));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->data ? std::optional<std::string>(read->data->dump()) : std::nullopt, test.data);
    EXPECT_EQ(read->errors ? read->errors->size() : 0u, test.errors);
  }
  const auto entry = read_response(std::string_view(R"({"errors":[["m",[7,false,null,"high"]]]})"));
  ASSERT_TRUE(entry.has_value());
  const MexErrorExtensions expected{.error_code = 7, .is_summary = false, .is_retryable = std::nullopt,
                                    .severity = "high"};
  EXPECT_EQ(entry->errors->at(0).extensions, expected);
}

TEST(MexReadTest, UnreadableDocumentsNameTheirProblem) {
  struct Case {
    std::string name;
    std::string document;
    std::string part;
  };
  const std::vector<Case> cases{
      {"one element", R"(["s"])", "expected struct MexResponse with 2 elements"},
      {"three elements", R"(["s",null,1])", "expected struct MexResponse with 2 elements"},
      {"data twice", R"({"data":1,"data":2})", "duplicate field `data`"},
      {"letter after", "{} x", "parse error"},
      {"empty", "", "parse error"},
      {"entry without message", R"({"errors":[{"message":"ok"},{"extensions":{}}]})", "missing field `message`"},
      {"null message", R"({"errors":[{"message":null}]})", "expected a string"},
      {"fraction code", R"({"errors":[{"message":"m","extensions":{"error_code":1.5}}]})", "expected i32"},
      {"exponent code", R"({"errors":[{"message":"m","extensions":{"error_code":1e2}}]})", "expected i32"},
      {"code too large", R"({"errors":[{"message":"m","extensions":{"error_code":2147483648}}]})", "expected i32"},
      {"code as text", R"({"errors":[{"message":"m","extensions":{"error_code":"7"}}]})", "expected i32"},
      {"summary as number", R"({"errors":[{"message":"m","extensions":{"is_summary":1}}]})", "expected a boolean"},
      {"extensions too short", R"({"errors":[["m",[1,true,false]]]})", "struct MexErrorExtensions with 4 elements"},
      {"entry of three", R"({"errors":[["m",null,1]]})", "struct MexGraphQLError with 2 elements"},
      {"repeated key in entry", R"({"errors":[{"message":"a","message":"b"}]})", "duplicate field `message`"},
      {"errors not a list", R"({"errors":{}})", "expected a sequence"},
      {"a number", "5", "expected struct MexResponse"},
      {"128 levels", mex_nested(127), "recursion limit"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto read = read_response(std::string_view(test.document));
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find(test.part), std::string::npos) << read.error();
  }
}

TEST(MexReadTest, RepeatedKeyOutsideARecordIsNoRecordsConcern) {
  // A key named like a record's member, repeated inside data or inside an
  // unlisted member whose name looks like a place, is not a repeated member.
  const auto read =
      read_response(std::string_view(R"({"errors/0":{"message":1,"message":2},"data":{"data":1,"data":2}})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->data->json().at("data"), 2);
}

binary::Node mex_answer(std::string_view document, bool as_bytes = true) {
  auto result = NodeBuilder("result");
  if (as_bytes) {
    result = std::move(result).bytes(binary::Bytes(document.begin(), document.end()));
  } else {
    result = std::move(result).string_content(document);
  }
  return NodeBuilder("iq").attr("type", "result").children({std::move(result).build()}).build();
}

TEST(MexParseTest, ChoosesTheEntryThatStandsForTheFailure) {
  struct Case {
    std::string name;
    std::string document;
    std::int32_t code;
    std::string message;
  };
  const std::vector<Case> cases{
      {"message only", R"({"errors":[{"message":"boom"}]})", 500, "boom"},
      {"summary wins", R"({"errors":[{"message":"a","extensions":{"error_code":400}},
                                     {"message":"b","extensions":{"is_summary":true,"error_code":409}}]})",
       409, "b"},
      {"first with a code", R"({"errors":[{"message":"a"},{"message":"b","extensions":{"error_code":404}}]})", 404, "b"},
      {"summary without code", R"({"errors":[{"message":"s","extensions":{"is_summary":true}}]})", 500, "s"},
      {"not summary but coded", R"({"errors":[{"message":"c","extensions":{"is_summary":false,"error_code":7}}]})", 7,
       "c"},
  };
  const MexOperation operation{.name = "FetchThing", .doc_id = "123"};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto parsed = parse_response(operation, mex_answer(test.document));
    ASSERT_FALSE(parsed.has_value());
    ASSERT_EQ(parsed.error().kind(), MexError::Kind::Fatal);
    ASSERT_NE(parsed.error().fatal_error(), nullptr);
    EXPECT_EQ(parsed.error().fatal_error()->code, test.code);
    EXPECT_EQ(parsed.error().fatal_error()->query, "FetchThing");
    EXPECT_EQ(parsed.error().message(), "MEX fatal error (query=FetchThing, code=" + std::to_string(test.code) +
                                            "): " + test.message);
  }
}

TEST(MexParseTest, ResultChildAndItsContent) {
  const MexOperation operation{.name = "Q", .doc_id = "1"};
  const auto ok = parse_response(operation, mex_answer(R"({"data":{"x":true}})", /*as_bytes=*/false));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->data->json().at("x"), true);

  const auto no_result = parse_response(operation, NodeBuilder("iq").children({NodeBuilder("other").build()}).build());
  ASSERT_FALSE(no_result.has_value());
  EXPECT_EQ(no_result.error().message(), "Missing <result> node in MEX response");
  EXPECT_EQ(parse_response(operation, NodeBuilder("iq").build()).error().kind(), MexError::Kind::MissingResult);

  const auto children =
      parse_response(operation, NodeBuilder("iq").children({NodeBuilder("result").children({}).build()}).build());
  ASSERT_FALSE(children.has_value());
  EXPECT_EQ(children.error().message(), "MEX result node content is not binary or string");

  const auto unreadable = parse_response(operation, mex_answer("{"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind(), MexError::Kind::Unreadable);
  EXPECT_EQ(unreadable.error().fatal_error(), nullptr);
}

TEST(MexParseTest, StaleDocumentIdIsWarnedAbout) {
  EXPECT_TRUE(names_stale_doc_id("PersistedQuery not found"));
  EXPECT_TRUE(names_stale_doc_id("bad DOC_ID given"));
  EXPECT_TRUE(names_stale_doc_id("Unknown Query"));
  EXPECT_FALSE(names_stale_doc_id("documents not found"));
  EXPECT_FALSE(names_stale_doc_id("rate limited"));

  testkit::support::LogCapture log("Mex");
  const MexOperation operation{.name = "FetchChannel", .doc_id = "7501"};
  EXPECT_FALSE(parse_response(operation, mex_answer(R"({"errors":[{"message":"Persisted Query gone"}]})")));
  EXPECT_FALSE(parse_response(operation, mex_answer(R"({"errors":[{"message":"documents not found"}]})")));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("MEX query 'FetchChannel' (doc_id=7501) looks like a stale persisted-query id: Persisted "
                          "Query gone. Refresh ferrobase::iq::mex_operations from the latest web client bundle."),
            std::string::npos);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::mex
