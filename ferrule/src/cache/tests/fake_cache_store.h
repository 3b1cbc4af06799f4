// fake_cache_store.h - an outside cache store in memory that records what
// it was given, counts the calls and can be told to fail.
#ifndef FERRULE_SRC_CACHE_TESTS_FAKE_CACHE_STORE_H
#define FERRULE_SRC_CACHE_TESTS_FAKE_CACHE_STORE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/src/cache/cache_store.h"

namespace ferrule::cache::testing {

class FakeStore final : public CacheStore {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Record {
    std::string bytes;
    std::optional<CacheDuration> ttl;
  };

  ferrule::ferrobase::support::Task<std::expected<std::optional<Bytes>, CacheStoreError>> get(
      std::string_view name, std::string_view key) override {
    std::lock_guard g(mutex);
    ++calls;
    if (fail) co_return std::unexpected(CacheStoreError{"store down"});
    auto it = records.find({std::string(name), std::string(key)});
    if (it == records.end()) co_return std::optional<Bytes>();
    co_return std::optional<Bytes>(Bytes(it->second.bytes.begin(), it->second.bytes.end()));
  }
  ferrule::ferrobase::support::Task<std::expected<void, CacheStoreError>> set(
      std::string_view name, std::string_view key, std::span<const std::uint8_t> bytes,
      std::optional<CacheDuration> ttl) override {
    std::lock_guard g(mutex);
    ++calls;
    if (fail) co_return std::unexpected(CacheStoreError{"store down"});
    records[{std::string(name), std::string(key)}] = Record{std::string(bytes.begin(), bytes.end()), ttl};
    co_return std::expected<void, CacheStoreError>();
  }
  ferrule::ferrobase::support::Task<std::expected<void, CacheStoreError>> remove(std::string_view name,
                                                                                 std::string_view key) override {
    std::lock_guard g(mutex);
    ++calls;
    if (fail) co_return std::unexpected(CacheStoreError{"store down"});
    records.erase({std::string(name), std::string(key)});
    co_return std::expected<void, CacheStoreError>();
  }

  std::mutex mutex;
  bool fail = false;
  int calls = 0;
  std::map<std::pair<std::string, std::string>, Record> records;
};

}  // namespace ferrule::cache::testing

#endif  // FERRULE_SRC_CACHE_TESTS_FAKE_CACHE_STORE_H
