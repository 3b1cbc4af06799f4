#include "src/backend/archive_key.h"

#include <array>
#include <cstring>
#include <fstream>

namespace orvo::backend::archive_key {

namespace fs = std::filesystem;

namespace {

// A plain SQLite database starts with this header; an encrypted one does not.
constexpr std::array<char, 16> kPlainHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                               'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

bool has_key(const fs::path& archive) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) return false;
  std::array<char, 16> header{};
  in.read(header.data(), header.size());
  if (in.gcount() == 0) return false;  // an empty file was never keyed
  return in.gcount() != static_cast<std::streamsize>(header.size()) || header != kPlainHeader;
}

}  // namespace

std::expected<void, std::string> move_to_account(const fs::path& from, const fs::path& to) {
  if (!to.has_parent_path()) return std::unexpected("Archive has no parent directory");
  std::error_code error;
  const auto from_dir = fs::weakly_canonical(from.parent_path(), error);
  const auto to_dir = fs::weakly_canonical(to.parent_path(), error);
  if (!error && from_dir == to_dir) return {};
  // The archive moves before its key: when it has left `from`, its header
  // is read at `to`.
  const auto& archive = fs::exists(from, error) ? from : to;
  if (!has_key(archive)) {
    fs::create_directories(to.parent_path(), error);
    if (error) return std::unexpected("could not create the account folder: " + error.message());
    return {};
  }
  return std::unexpected(std::string("the credential store is not available: no store holds archive keys yet"));
}

}  // namespace orvo::backend::archive_key
