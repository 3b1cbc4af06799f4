#include "ferrule/ferrobase/support/try.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <expected>
#include <string>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "testkit/support/run_task.h"

namespace ferrule::ferrobase::support {
namespace {

struct LowError {
  int code = 0;
};
struct HighError {
  std::string text;
};

HighError lift(LowError low) { return HighError{"low failed with " + std::to_string(low.code)}; }

std::expected<int, LowError> low(bool ok) {
  if (!ok) return std::unexpected(LowError{7});
  return 20;
}
std::expected<void, LowError> low_void(bool ok) {
  if (!ok) return std::unexpected(LowError{8});
  return {};
}

std::expected<int, LowError> plus_one(bool ok) {
  ORVO_TRY(value, low(ok));
  return value + 1;
}
std::expected<int, LowError> after_void(bool ok) {
  ORVO_TRY_VOID(low_void(ok));
  return 1;
}
std::expected<int, HighError> mapped(bool ok) {
  ORVO_TRY_MAP(value, low(ok), lift);
  ORVO_TRY_VOID_MAP(low_void(ok), lift);
  return value * 2;
}
Task<std::expected<int, HighError>> mapped_task(bool first_ok, bool second_ok) {
  ORVO_CO_TRY_MAP(value, low(first_ok), lift);
  ORVO_CO_TRY_VOID_MAP(low_void(second_ok), lift);
  co_return value + 2;
}
Task<std::expected<int, LowError>> plain_task(bool ok) {
  ORVO_CO_TRY(value, low(ok));
  ORVO_CO_TRY_VOID(low_void(true));
  co_return value + 3;
}

TEST(Try, UnwrapsValuesAndReturnsErrorsAsTheyAre) {
  EXPECT_EQ(plus_one(true), 21);
  EXPECT_EQ(plus_one(false).error().code, 7);
  EXPECT_EQ(after_void(true), 1);
  EXPECT_EQ(after_void(false).error().code, 8);
}

TEST(Try, MapFormsTurnTheErrorIntoTheCallersOwn) {
  EXPECT_EQ(mapped(true), 40);
  EXPECT_EQ(mapped(false).error().text, "low failed with 7");
}

TEST(Try, CoroutineFormsReturnFromTheTask) {
  using testkit::support::run_task;
  EXPECT_EQ(run_task(plain_task(true)), 23);
  EXPECT_EQ(run_task(plain_task(false)).error().code, 7);
  EXPECT_EQ(run_task(mapped_task(true, true)), 22);
  EXPECT_EQ(run_task(mapped_task(false, true)).error().text, "low failed with 7");
  EXPECT_EQ(run_task(mapped_task(true, false)).error().text, "low failed with 8");
}

}  // namespace
}  // namespace ferrule::ferrobase::support
