#include "ferrule/ferrobase/src/store_backend/store_error.h"

#include <gtest/gtest.h>

#include <system_error>

namespace ferrule::ferrobase::store_backend {
namespace {

TEST(StoreError, DisplayTexts) {
  const struct {
    StoreError error;
    const char* text;
  } cases[] = {
      {StoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "I/O error"},
      {StoreError::serialization("bad varint"), "serialization/deserialization error"},
      {StoreError::validation("identity key too short"), "data validation failed: identity key too short"},
      {StoreError::validation(""), "data validation failed: "},
      {StoreError::connection(make_text_error("timed out waiting for connection")),
       "database connection error"},
      {StoreError::database(make_text_error("database is locked")), "database operation error"},
      {StoreError::retries_exhausted("session_write"),
       "database operation 'session_write' exhausted retries"},
      {StoreError::migration(make_text_error("no such table")), "migration error"},
      {StoreError::invalid_config("Snapshot name cannot be empty after sanitization"),
       "store configuration is invalid: Snapshot name cannot be empty after sanitization"},
      {StoreError::device_not_found(7), "device with ID 7 not found"},
      {StoreError::device_not_found(-3), "device with ID -3 not found"},
      {StoreError::device_not_found(0), "device with ID 0 not found"},
      {StoreError::retries_exhausted(""), "database operation '' exhausted retries"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(StoreError, KindFollowsVariantOrder) {
  EXPECT_EQ(StoreError::io({}).kind(), StoreError::Kind::Io);
  EXPECT_EQ(static_cast<int>(StoreError::device_not_found(1).kind()), 8);
  EXPECT_EQ(static_cast<int>(StoreError::retries_exhausted("x").kind()), 5);
}

TEST(StoreError, SourceChainThroughCommitBarrier) {
  const StoreError inner = StoreError::validation("bad barrier");
  const StoreError outer = StoreError::database(std::make_shared<CommitBarrierError>(inner));
  EXPECT_EQ(outer.to_string(), "database operation error");
  const ErrorObject* barrier = outer.source();
  ASSERT_NE(barrier, nullptr);
  EXPECT_EQ(barrier->to_string(), "post-commit durability barrier failed");
  const ErrorObject* validation = barrier->source();
  ASSERT_NE(validation, nullptr);
  EXPECT_EQ(validation->to_string(), "data validation failed: bad barrier");
  EXPECT_EQ(validation->source(), nullptr);
}

TEST(StoreError, WhichVariantsHaveASource) {
  EXPECT_NE(StoreError::io(std::make_error_code(std::errc::io_error)).source(), nullptr);
  EXPECT_NE(StoreError::serialization("x").source(), nullptr);
  EXPECT_NE(StoreError::connection(make_text_error("x")).source(), nullptr);
  EXPECT_NE(StoreError::database(make_text_error("x")).source(), nullptr);
  EXPECT_NE(StoreError::migration(make_text_error("x")).source(), nullptr);
  EXPECT_EQ(StoreError::validation("x").source(), nullptr);
  EXPECT_EQ(StoreError::retries_exhausted("x").source(), nullptr);
  EXPECT_EQ(StoreError::invalid_config("x").source(), nullptr);
  EXPECT_EQ(StoreError::device_not_found(1).source(), nullptr);
}

TEST(StoreError, StaysTypedInsideAGeneralError) {
  const auto cause = make_text_error("database is locked");
  const auto general = ferrule::ferrobase::support::GeneralError::context("persisting LID-PN mapping",
                                                                          StoreError::connection(cause));
  const StoreError* found = general.find<StoreError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->kind(), StoreError::Kind::Connection);
  EXPECT_EQ(general.chain_text(), "persisting LID-PN mapping: database connection error: database is locked");
}

TEST(StoreError, IoShowsTheSystemErrorInItsDebugForm) {
  const auto code = std::make_error_code(std::errc::no_such_file_or_directory);
  const StoreError error = StoreError::io(code);
  EXPECT_EQ(error.debug(),
            "Io(Os { code: " + std::to_string(code.value()) + ", message: \"" + code.message() + "\" })");
  ASSERT_NE(error.source(), nullptr);
  EXPECT_EQ(error.source()->to_string(), code.message() + " (os error " + std::to_string(code.value()) + ")");
}

TEST(StoreError, DebugForms) {
  EXPECT_EQ(StoreError::validation("say \"hi\"\n").debug_string(), R"(Validation("say \"hi\"\n"))");
  EXPECT_EQ(StoreError::device_not_found(7).debug_string(), "DeviceNotFound(7)");
  EXPECT_EQ(StoreError::retries_exhausted("session_write").debug_string(),
            R"(RetriesExhausted { op: "session_write" })");
  EXPECT_EQ(StoreError::database(std::make_shared<CommitBarrierError>(StoreError::invalid_config("c")))
                .debug_string(),
            R"(Database(CommitBarrierError(InvalidConfig("c"))))");
  EXPECT_EQ(StoreError::retries_exhausted("op").debug_string(/*pretty=*/true),
            "RetriesExhausted {\n    op: \"op\",\n}");
  EXPECT_EQ(
      StoreError::database(std::make_shared<CommitBarrierError>(StoreError::device_not_found(2)))
          .debug_string(/*pretty=*/true),
      "Database(\n    CommitBarrierError(\n        DeviceNotFound(\n            2,\n        ),\n    ),\n)");
}

}  // namespace
}  // namespace ferrule::ferrobase::store_backend
