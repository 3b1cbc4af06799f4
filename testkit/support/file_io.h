// file_io.h - whole-file reads and writes for tests.
//
// Failures are reported as GoogleTest failures where they happen, so a test
// reads as the steps it takes.
#ifndef TESTKIT_SUPPORT_FILE_IO_H
#define TESTKIT_SUPPORT_FILE_IO_H

#include <filesystem>
#include <string>
#include <string_view>

namespace testkit::support {

/// The bytes of `path`; an empty string and a test failure when it cannot
/// be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

/// Replaces `path` with `content`, creating missing parent folders; a test
/// failure when it cannot be written.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace testkit::support

#endif  // TESTKIT_SUPPORT_FILE_IO_H
