#include "ferrule/src/cache/portable_cache.h"

#include "ferrule/ferrobase/support/logger.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <exception>

namespace ferrule::cache {

namespace {
constexpr std::uint64_t kNanosPerSec = 1'000'000'000;
}  // namespace

bool limit_reached(std::uint64_t elapsed_ns, const CacheDuration& limit) noexcept {
  const std::uint64_t secs = elapsed_ns / kNanosPerSec;
  const auto nanos = static_cast<std::uint32_t>(elapsed_ns % kNanosPerSec);
  if (secs != limit.secs) return secs > limit.secs;
  return nanos >= limit.nanos;
}

CacheDuration sixteenth(const CacheDuration& tti) noexcept {
  return CacheDuration{tti.secs / 16,
                       static_cast<std::uint32_t>(tti.nanos / 16 + (tti.secs % 16) * 62'500'000)};
}

std::uint64_t monotonic_nanos() noexcept {
  static const auto base = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - base;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

HashKey random_hash_key() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  HashKey key;
  randombytes_buf(&key.k0, sizeof key.k0);
  randombytes_buf(&key.k1, sizeof key.k1);
  return key;
}

std::uint64_t keyed_hash(std::string_view bytes, const HashKey& key) noexcept {
  return ferrule::ferrobase::support::sip_hash_1_3(bytes, key);
}

namespace {
[[noreturn]] void stop(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  ferrule::ferrobase::support::logger_for("ferrule::portable_cache")->critical(message);
  std::terminate();
}
}  // namespace

void fail_guard_with_expiry() {
  stop("a cache with an evict_guard holds live coordination objects and must not expire by time");
}

void fail_guard_with_recency() {
  stop("a cache with an evict_guard passes over entries in use and cannot evict by recency");
}

void fail_disarmed_twice() {
  stop("init-lock cleanup disarmed twice");
}

}  // namespace ferrule::cache
