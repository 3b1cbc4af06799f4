#include "ferrule/src/cache/portable_cache.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::portable_cache {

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
  return CacheDuration{tti.secs / 16, static_cast<std::uint32_t>(tti.nanos / 16 + (tti.secs % 16) * 62'500'000)};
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
  return ferrobase_binary::jid::siphash13(bytes, key.k0, key.k1, /*terminator=*/false);
}

void fail_guard_with_expiry() {
  constexpr const char* kMessage = "a cache with an evict_guard holds live coordination objects and must not expire by time";
  std::fprintf(stderr, "%s\n", kMessage);
  spdlog::critical(kMessage);
  std::terminate();
}

void fail_disarmed_twice() {
  constexpr const char* kMessage = "init-lock cleanup disarmed twice";
  std::fprintf(stderr, "%s\n", kMessage);
  spdlog::critical(kMessage);
  std::terminate();
}

}  // namespace ferrule::portable_cache
