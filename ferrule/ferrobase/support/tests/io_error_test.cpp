#include "ferrule/ferrobase/support/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace ferrule::ferrobase::support {
namespace {

TEST(IoError, FromErrnoKeepsTheSystemCodeAndItsText) {
  ASSERT_EQ(::open("/nonexistent/orvo/io-error-test", O_RDONLY), -1);
  const IoError error = IoError::from_errno();
  EXPECT_EQ(error.code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(error.message(), std::generic_category().message(ENOENT));
  EXPECT_EQ(error.debug_string(), "Os { code: " + std::to_string(ENOENT) + ", message: \"" + error.text + "\" }");
}

TEST(IoError, KindsAreTheirOwnCodesWithTheirNames) {
  const IoError eof = IoError::of_kind(IoKind::UnexpectedEof, "stream \"ended\"");
  EXPECT_TRUE(eof.is(IoKind::UnexpectedEof));
  EXPECT_FALSE(eof.is(IoKind::InvalidData));
  EXPECT_EQ(eof.message(), "stream \"ended\"");
  EXPECT_EQ(eof.debug_string(), R"(Custom { kind: UnexpectedEof, error: "stream \"ended\"" })");
  EXPECT_EQ(IoError::of_kind(IoKind::InvalidData, "x").debug_string(), R"(Custom { kind: InvalidData, error: "x" })");
  // An error code made from a kind compares equal to the kind.
  EXPECT_EQ(eof.code, IoKind::UnexpectedEof);
  EXPECT_NE(eof.code, std::errc::io_error);
}

TEST(IoError, EqualityComparesCodeAndText) {
  EXPECT_EQ(IoError::of_kind(IoKind::Other, "a"), IoError::of_kind(IoKind::Other, "a"));
  EXPECT_NE(IoError::of_kind(IoKind::Other, "a"), IoError::of_kind(IoKind::Other, "b"));
  EXPECT_NE(IoError::of_kind(IoKind::Other, "a"), IoError::of_kind(IoKind::InvalidData, "a"));
}

}  // namespace
}  // namespace ferrule::ferrobase::support
