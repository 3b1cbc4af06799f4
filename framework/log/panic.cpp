#include "framework/log/panic.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>

namespace framework::log {

namespace {

std::mutex g_hook_mutex;
PanicHook g_hook;
thread_local bool t_panicking = false;
thread_local int t_guarded_calls = 0;
// The full name given through set_current_thread_name; the system keeps
// only 15 bytes of it.
thread_local std::string t_thread_name;

// The kernel's name of the process (what every thread inherits at creation):
// a thread that still carries it was never named.
std::string process_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

void run_hook(const PanicInfo& info) {
  PanicHook hook;
  {
    const std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(info);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out += c;
  }
  return out;
}

std::string rfc3339_fraction(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char buffer[48];
  auto size = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
  if (nanos != 0) size += std::snprintf(buffer + size, sizeof buffer - size, ".%09lld", static_cast<long long>(nanos));
  return std::string(buffer, size) + "Z";
}

// The process ends through here for every exception nobody caught.
[[noreturn]] void on_terminate() noexcept {
  if (!t_panicking) {
    t_panicking = true;
    std::string payload;
    bool has_payload = false;
    bool reported = false;
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        payload = e.what();
        has_payload = true;
      } catch (const PanicUnwind&) {
        reported = true;  // panic() ran the hook before unwinding
      } catch (...) {
      }
    }
    if (reported) std::abort();
    PanicInfo info;
    if (has_payload) info.payload = payload;
    info.file = "<terminate>";
    run_hook(info);
  }
  std::abort();
}

}  // namespace

void set_panic_hook(PanicHook hook) {
  {
    const std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
  }
  std::set_terminate(&on_terminate);
}

PanicHook take_panic_hook() {
  const std::lock_guard lock(g_hook_mutex);
  return std::exchange(g_hook, PanicHook{});
}

void panic(std::string_view payload, std::source_location where) {
  PanicInfo info;
  info.payload = payload;
  info.file = where.file_name();
  info.line = where.line();
  info.column = where.column();
  if (!t_panicking) {
    t_panicking = true;
    run_hook(info);
    t_panicking = false;
  }
  throw PanicUnwind{std::string(payload)};
}

GuardedCallScope::GuardedCallScope() noexcept { ++t_guarded_calls; }
GuardedCallScope::~GuardedCallScope() { --t_guarded_calls; }
int guarded_call_depth() noexcept { return t_guarded_calls; }

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  char name[32] = {};
  if (is_main_thread()) return "main";
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "unnamed";
  if (name == process_name()) return "unnamed";
  return name;
}

void set_current_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  const std::string kept(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

std::string format_panic_line(std::chrono::system_clock::time_point time, std::string_view name,
                              std::string_view version, std::string_view thread, const PanicInfo& info,
                              const PayloadFilter& payload_filter) {
  std::string line = rfc3339_fraction(time);
  line += ' ';
  line += name;
  line += ' ';
  line += version;
  line += " on thread ";
  line += thread;
  line += ", panic at ";
  line += info.file;
  line += ':';
  line += std::to_string(info.line);
  line += ':';
  line += std::to_string(info.column);
  if (payload_filter) {
    const std::string_view text = info.payload ? *info.payload : std::string_view("(non-text payload)");
    line += ": ";
    line += collapse_white_space(payload_filter(text));
  } else {
    line += " (payload omitted)";
  }
  line += '\n';
  return line;
}

PanicHook make_file_panic_hook(std::filesystem::path panic_file, std::string name, std::string version,
                               PayloadFilter payload_filter) {
  return [panic_file = std::move(panic_file), name = std::move(name), version = std::move(version),
          payload_filter = std::move(payload_filter)](const PanicInfo& info) {
    const auto line = format_panic_line(std::chrono::system_clock::now(), name, version,
                                        current_thread_name(), info, payload_filter);
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    std::error_code ignored;
    const auto parent = panic_file.parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    const int fd = ::open(panic_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  };
}

}  // namespace framework::log
