#include "src/update/installer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "framework/log/log.h"
#include "src/paths/files.h"

extern char** environ;

namespace orvo::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "orvo::update";
constexpr std::string_view kInstalledMarker = "orvo-installed";
constexpr std::string_view kPortableMarker = "orvo-portable";

std::mutex g_waiting_mutex;
std::optional<InstallRequest> g_waiting;

fs::path pending_path(const fs::path& cache) { return updates_dir(cache) / "pending.json"; }

std::optional<std::array<unsigned, 3>> parse_version(std::string_view text) {
  std::array<unsigned, 3> parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto piece = text.substr(0, dot);
    if (piece.empty() || piece.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (const char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    parts[i] = value;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return parts;
}

std::string to_json(const PendingUpdate& record) {
  nlohmann::json json = {{"version", record.version},
                         {"file_name", record.file_name},
                         {"sha256", record.sha256},
                         {"attempts", record.attempts}};
  if (record.attempted_at) json["attempted_at"] = *record.attempted_at;
  return json.dump(2);
}

std::optional<std::string> sha256_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return std::nullopt;
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::array<char, 65536> buffer;
  while (in) {
    in.read(buffer.data(), buffer.size());
    if (in.gcount() > 0) EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest.data(), &length);
  EVP_MD_CTX_free(context);
  if (in.bad()) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

fs::path updates_dir(const fs::path& cache) { return cache / "updates"; }

std::optional<PendingUpdate> load_pending(const fs::path& cache) {
  std::ifstream in(pending_path(cache), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  PendingUpdate record;
  const auto version = json.find("version");
  const auto file_name = json.find("file_name");
  if (version == json.end() || !version->is_string() || file_name == json.end() || !file_name->is_string()) {
    return std::nullopt;
  }
  record.version = version->get<std::string>();
  record.file_name = file_name->get<std::string>();
  if (const auto sha = json.find("sha256"); sha != json.end() && sha->is_string()) record.sha256 = sha->get<std::string>();
  if (const auto attempts = json.find("attempts"); attempts != json.end() && attempts->is_number_unsigned()) {
    record.attempts = static_cast<std::uint32_t>(std::min<std::uint64_t>(attempts->get<std::uint64_t>(), UINT32_MAX));
  }
  if (const auto at = json.find("attempted_at"); at != json.end() && at->is_number_integer()) {
    record.attempted_at = at->get<std::int64_t>();
  }
  return record;
}

void remove_pending(const fs::path& cache) {
  std::error_code error;
  fs::remove(pending_path(cache), error);
  if (error) framework::log::error(kTarget, "could not remove the update record: {}", error.message());
}

bool install_kind_in(const fs::path& executable_dir) {
  std::error_code error;
  return fs::exists(executable_dir / kInstalledMarker, error) && !fs::exists(executable_dir / kPortableMarker, error);
}

bool install_kind() {
  std::error_code error;
  const auto executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return false;
  return install_kind_in(executable.parent_path());
}

bool is_newer(std::string_view candidate, std::string_view current) {
  const auto a = parse_version(candidate);
  const auto b = parse_version(current);
  return a && b && *a > *b;
}

std::optional<std::string> check_installer(const fs::path& cache, const PendingUpdate& record) {
  if (!is_plain_file_name(record.file_name)) return "the update record names no plain file";
  if (record.sha256.size() != 64 || record.sha256.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return "the update record has no valid SHA-256";
  }
  const auto actual = sha256_of(updates_dir(cache) / record.file_name);
  if (!actual) return "the downloaded installer cannot be read";
  std::string expected = record.sha256;
  for (auto& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (*actual != expected) return "the downloaded installer does not match the update record";
  return std::nullopt;
}

std::expected<void, std::string> note_attempt(const InstallRequest& request, const fs::path& cache) {
  auto record = load_pending(cache);
  if (!record) return std::unexpected("could not note the update attempt: no update is waiting");
  record->attempts = record->attempts == UINT32_MAX ? UINT32_MAX : record->attempts + 1;
  record->attempted_at = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  if (auto written = paths::write_atomically(pending_path(cache), to_json(*record)); !written) {
    return std::unexpected("could not note the update attempt: " + written.error().message());
  }
  std::vector<std::string> args = {request.installer.string(),
                                   "/VERYSILENT",
                                   "/SUPPRESSMSGBOXES",
                                   "/NORESTART",
                                   "/WAITPID=" + std::to_string(::getpid()),
                                   "/LOG=" + (updates_dir(cache) / "setup.log").string()};
  if (request.relaunch) args.emplace_back("/RELAUNCH=1");
  if (request.relaunch_hidden) args.emplace_back("/RELAUNCHHIDDEN=1");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int result = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (result != 0) return std::unexpected(std::string(std::strerror(result)));
  return {};
}

void set_waiting_install(InstallRequest request) {
  const std::lock_guard lock(g_waiting_mutex);
  g_waiting = std::move(request);
}

std::optional<InstallRequest> take_waiting_install() {
  const std::lock_guard lock(g_waiting_mutex);
  return std::exchange(g_waiting, std::nullopt);
}

RunningMark& RunningMark::operator=(RunningMark&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RunningMark::~RunningMark() { close(); }

void RunningMark::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RunningMark mark_running(const fs::path& run_dir) {
  std::error_code error;
  fs::create_directories(run_dir, error);
  if (!error) {
    const int fd = ::open((run_dir / "OrvoRunning.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) return RunningMark(fd);
    error.assign(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
  }
  framework::log::warn("orvo::update::handoff", "could not mark Orvo as running: {}", error.message());
  return RunningMark();
}

}  // namespace orvo::update
