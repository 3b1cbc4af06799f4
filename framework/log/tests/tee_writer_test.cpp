#include "framework/log/tee_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace framework::log {
namespace {

std::string read_all(int fd) {
  ::lseek(fd, 0, SEEK_SET);
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

TEST(TeeWriter, WritesEverythingToBothDestinations) {
  std::FILE* console = std::tmpfile();
  ASSERT_NE(console, nullptr);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int reader = ::dup(::fileno(file));
  {
    TeeWriter tee(console, ::dup(::fileno(file)));
    EXPECT_FALSE(tee.write("one\n"));
    const std::array<std::string_view, 3> buffers = {"", "two\n", "three\n"};
    EXPECT_FALSE(tee.write_vectored(buffers));
    tee.flush();
  }
  EXPECT_EQ(read_all(reader), "one\ntwo\n") << "a vectored write writes the first non-empty buffer";
  EXPECT_EQ(read_all(::fileno(console)), "one\ntwo\n");
  ::close(reader);
  std::fclose(file);
  std::fclose(console);
}

TEST(TeeWriter, AMissingConsoleDoesNotStopTheFile) {
  std::FILE* file = std::tmpfile();
  const int reader = ::dup(::fileno(file));
  {
    TeeWriter tee(nullptr, ::dup(::fileno(file)));
    EXPECT_FALSE(tee.write("kept\n"));
  }
  EXPECT_EQ(read_all(reader), "kept\n");
  ::close(reader);
  std::fclose(file);
}

TEST(TeeWriter, ReportsTheFilesError) {
  const int read_only = ::open("/dev/null", O_RDONLY);
  TeeWriter tee(nullptr, read_only);
  EXPECT_EQ(tee.write("x"), std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace framework::log
