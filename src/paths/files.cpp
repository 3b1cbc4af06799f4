#include "src/paths/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "ferrule/ferrobase/support/try.h"

namespace orvo::paths {

namespace fs = std::filesystem;
using ferrule::ferrobase::support::IoError;

namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

std::unexpected<IoError> errno_error() { return std::unexpected(IoError::from_errno()); }

// Flushes a folder so that a rename inside it survives a crash.
[[nodiscard]] std::expected<void, IoError> sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error();
  const int result = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (result != 0) return std::unexpected(IoError::from(std::error_code(saved, std::system_category())));
  return {};
}

}  // namespace

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, IoError> OpenFile::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno_error();
    }
    if (written == 0) return std::unexpected(IoError::from(std::make_error_code(std::errc::io_error)));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, IoError> OpenFile::sync() {
  if (::fsync(fd_) != 0) return errno_error();
  return {};
}

std::expected<void, IoError> OpenFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return errno_error();
  return {};
}

fs::path temp_path_for(const fs::path& target) {
  const auto counter = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
  // Linux file names are bytes; the name part keeps them as they are.
  std::string name = ".";
  name += target.filename().string();
  name += "." + std::to_string(::getpid()) + "." + std::to_string(counter) + ".tmp";
  return target.parent_path() / name;
}

std::expected<OpenFile, IoError> create_for_write(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error();
  return OpenFile(fd);
}

std::expected<void, IoError> replace_file(const fs::path& temporary, const fs::path& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) return errno_error();
  return sync_folder(target.parent_path());
}

std::expected<void, IoError> write_atomically(const fs::path& target, std::span<const std::byte> bytes) {
  const auto parent = target.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return std::unexpected(IoError::from(error));
  }
  const auto temporary = temp_path_for(target);
  ORVO_TRY(file, create_for_write(temporary));

  auto fail = [&](IoError error) -> std::expected<void, IoError> {
    (void)file.close();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::unexpected(std::move(error));
  };
  if (auto written = file.write_all(bytes); !written) return fail(written.error());
  if (auto synced = file.sync(); !synced) return fail(synced.error());
  if (auto closed = file.close(); !closed) return fail(closed.error());
  if (auto moved = replace_file(temporary, target); !moved) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return moved;
  }
  return {};
}

std::expected<void, IoError> write_atomically(const fs::path& target, std::string_view text) {
  return write_atomically(target, std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace orvo::paths
