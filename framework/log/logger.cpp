#include "framework/log/logger.h"

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "framework/log/filter.h"
#include "framework/log/log.h"
#include "framework/log/panic.h"
#include "framework/log/tee_writer.h"
#include "ferrule/ferrobase/support/utf8.h"

namespace framework::log {

namespace {

constexpr std::string_view kTarget = "loomwork_log::logger";

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical: return Level::Error;
    default: return Level::Off;
  }
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

using ferrule::ferrobase::support::is_valid_utf8;

// Formats each record as one line and writes it with one write, under the
// sink's lock, so lines of different threads never interleave.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(MessageRewriter rewriter, std::unique_ptr<TeeWriter> tee)
      : rewriter_(std::move(rewriter)), tee_(std::move(tee)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    const std::string_view message(msg.payload.data(), msg.payload.size());
    const Level level = from_spdlog(msg.level);
    std::optional<std::string> rewritten;
    if (rewriter_) rewritten = rewriter_(RecordMeta{level, target, target}, message);
    const auto line = format_line(std::chrono::system_clock::now(), level, target,
                                  rewritten ? std::string_view(*rewritten) : message);
    if (tee_) {
      (void)tee_->write(line);  // a failed file write drops this line only
    } else {
      (void)std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }
  void flush_() override {
    if (tee_) tee_->flush();
    else (void)std::fflush(stderr);
  }

 private:
  MessageRewriter rewriter_;
  std::unique_ptr<TeeWriter> tee_;
};

struct Installed {
  LogFilter filter;
  std::shared_ptr<LineSink> sink;
  std::mutex loggers_mutex;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

// Installed once and kept until the process ends.
std::atomic<Installed*> g_installed{nullptr};
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::Off)};

// [SECTION] records written before the logger is installed
//
// Start-up has things to report before it knows where the log goes (the
// single-instance claim runs before the log file is opened). Warnings and
// errors written then are kept, a bounded number of them, and written
// through the filter and the rewriter once a logger is installed. Less
// severe records are dropped as before.
constexpr Level kMostVerboseEarlyLevel = Level::Warn;
constexpr std::size_t kEarlyRecordLimit = 64;

struct EarlyRecord {
  Level level;
  std::string target;
  std::string message;
};

struct EarlyRecords {
  // Also held while the logger is installed, so a record is either kept
  // here before the installation or written after it, never lost between.
  std::mutex mutex;
  std::vector<EarlyRecord> records;
  std::size_t dropped = 0;
};

EarlyRecords& early_records() {
  static EarlyRecords early;
  return early;
}

bool is_kept_early(Level level) { return level != Level::Off && level <= kMostVerboseEarlyLevel; }

std::shared_ptr<spdlog::logger> logger_for(Installed& installed, std::string_view target) {
  const std::lock_guard lock(installed.loggers_mutex);
  auto it = installed.loggers.find(std::string(target));
  if (it != installed.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), installed.sink);
  logger->set_level(spdlog::level::trace);  // the facade filters before this point
  installed.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace

LogConfig LogConfig::make(std::string name, std::string version) {
  LogConfig config;
  config.name = std::move(name);
  config.version = std::move(version);
  return config;
}

std::string rfc3339_seconds(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char buffer[32];
  const auto size = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(buffer, size);
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message) {
  std::string line;
  line.reserve(32 + target.size() + message.size());
  line += '[';
  line += rfc3339_seconds(time);
  line += ' ';
  line += level_label(level);
  line += ' ';
  line += target;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

bool enabled(Level level, std::string_view target) noexcept {
  if (level == Level::Off) return false;
  const auto* installed = g_installed.load(std::memory_order_acquire);
  if (installed == nullptr) return is_kept_early(level);
  if (static_cast<std::uint8_t>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  return installed->filter.allows(level, target);
}

bool logger_installed() noexcept { return g_installed.load(std::memory_order_acquire) != nullptr; }

namespace {

void write_installed(Installed& installed, Level level, std::string_view target, std::string_view message) {
  logger_for(installed, target)->log(spdlog::source_loc{}, to_spdlog(level),
                                     spdlog::string_view_t(message.data(), message.size()));
}

// Writes the records kept before installation that the filter lets through.
void write_early_records(Installed& installed, std::vector<EarlyRecord> records, std::size_t dropped) {
  for (const auto& record : records) {
    if (installed.filter.allows(record.level, record.target)) {
      write_installed(installed, record.level, record.target, record.message);
    }
  }
  if (dropped > 0 && installed.filter.allows(Level::Warn, kTarget)) {
    write_installed(installed, Level::Warn, kTarget,
                    fmt::format("{} records written before logging started were dropped", dropped));
  }
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  if (auto* installed = g_installed.load(std::memory_order_acquire)) {
    write_installed(*installed, level, target, message);
    return;
  }
  if (!is_kept_early(level)) return;
  auto& early = early_records();
  {
    const std::lock_guard lock(early.mutex);
    if (g_installed.load(std::memory_order_acquire) == nullptr) {
      if (early.records.size() < kEarlyRecordLimit) {
        early.records.push_back(EarlyRecord{level, std::string(target), std::string(message)});
      } else {
        ++early.dropped;
      }
      return;
    }
  }
  write_installed(*g_installed.load(std::memory_order_acquire), level, target, message);
}

std::expected<void, LogError> init_logging(LogConfig config) {
  // The environment's filter replaces the configured one completely.
  std::string filter_text = config.filter;
  if (const char* from_env = std::getenv(std::string(kFilterVariable).c_str())) {
    if (is_valid_utf8(from_env)) filter_text = from_env;
  }
  std::vector<std::string> problems;
  auto filter = LogFilter::parse(filter_text, &problems);
  for (const auto& problem : problems) std::fprintf(stderr, "warning: %s\n", problem.c_str());

  // The log file is started afresh; without it, the error stream alone.
  std::unique_ptr<TeeWriter> tee;
  std::optional<std::string> file_problem;
  if (config.log_file) {
    std::error_code error;
    const auto parent = config.log_file->parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    if (!error) {
      const int fd = ::open(config.log_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) tee = std::make_unique<TeeWriter>(stderr, fd);
      else error.assign(errno, std::generic_category());
    }
    if (!tee) file_problem = config.log_file->string() + ": " + error.message();
  }

  // The line formatter with the rewriter, and the most verbose level any directive lets through.
  auto installed = std::make_unique<Installed>();
  installed->filter = std::move(filter);
  installed->sink = std::make_shared<LineSink>(std::move(config.message_rewriter), std::move(tee));
  const auto max_level = installed->filter.max_level();

  // The panic hook that appends to the panic file.
  if (config.panic_file) {
    set_panic_hook(make_file_panic_hook(*config.panic_file, config.name, config.version,
                                        std::move(config.payload_filter)));
  }

  // Installed once per process: a second logger is refused and changes nothing.
  std::vector<EarlyRecord> early;
  std::size_t early_dropped = 0;
  Installed* kept = nullptr;
  {
    auto& records = early_records();
    const std::lock_guard lock(records.mutex);
    Installed* expected_none = nullptr;
    if (!g_installed.compare_exchange_strong(expected_none, installed.get(), std::memory_order_acq_rel)) {
      return std::unexpected(LogError{"a logger is already installed in this process"});
    }
    g_max_level.store(static_cast<std::uint8_t>(max_level), std::memory_order_relaxed);
    kept = installed.release();
    early = std::exchange(records.records, {});
    early_dropped = std::exchange(records.dropped, 0);
  }
  // Code that logs through spdlog's default logger reaches the same sink.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("orvo", kept->sink));
  spdlog::default_logger()->set_level(to_spdlog(kept->filter.level_for("orvo")));

  if (file_problem) warn(kTarget, "not keeping a log file at {}", *file_problem);
  write_early_records(*kept, std::move(early), early_dropped);
  info(kTarget, "Starting {} {} on linux ({})", config.name, config.version, kArch);
  return {};
}

}  // namespace framework::log
