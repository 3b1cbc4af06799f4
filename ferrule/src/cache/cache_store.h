// cache_store.h - the client's long-lived lookup caches (`TypedCache`) and
// the interface of an outside store that may hold them (`CacheStore`).
//
// A TypedCache has one of two back-ends, chosen when it is built:
//   Memory: the values live in a PortableCache, bounded and expiring as its
//           options say;
//   Store:  the values live in a CacheStore, one JSON record per key under
//           the cache's name; nothing is held in memory.
// They are alternatives, not layers. No operation fails towards its caller:
// store and coding failures are logged (target "ferrule::cache_store") and
// read as a miss or a skipped write.
//
// This header declares; the member bodies are in cache_store_impl.h, which
// only the .cpp that instantiates a TypedCache includes.
//
//   auto cache = TypedCache<std::string, Record>::memory(PortableCache<...>({}));
//   co_await cache.set("k", std::make_shared<const Record>(...));
//   std::shared_ptr<const Record> r = co_await cache.get("k");
#ifndef FERRULE_SRC_CACHE_CACHE_STORE_H
#define FERRULE_SRC_CACHE_CACHE_STORE_H

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/src/cache/portable_cache.h"

namespace ferrule::cache {

/// A failure of a CacheStore; the cache uses only its text.
struct CacheStoreError {
  std::string text;
  [[nodiscard]] std::string message() const { return text; }
};

/// An outside store of cache records, shared by every cache built with it;
/// it must accept calls from several tasks at once.
class CacheStore {
 public:
  virtual ~CacheStore() = default;
  /// The record's bytes, or none when the store has none.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<
      std::expected<std::optional<std::vector<std::uint8_t>>, CacheStoreError>>
  get(std::string_view cache_name, std::string_view key) = 0;
  /// Stores the record, to be kept for `time_to_live` when given.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::expected<void, CacheStoreError>> set(
      std::string_view cache_name, std::string_view key, std::span<const std::uint8_t> bytes,
      std::optional<CacheDuration> time_to_live) = 0;
  /// Deletes the record; deleting a missing record is not an error.
  [[nodiscard]] virtual ferrule::ferrobase::support::Task<std::expected<void, CacheStoreError>> remove(
      std::string_view cache_name, std::string_view key) = 0;
};

/// The JSON coding of a cached value: a specialisation provides
///   static std::expected<std::string, std::string> encode(const V&);   // compact JSON
///   static std::expected<V, std::string> decode(std::string_view);    // exactly one value
template <class V>
struct CacheCodec;

template <class V>
concept HasCacheCodec = requires(const V& v, std::string_view text) {
  { CacheCodec<V>::encode(v) } -> std::same_as<std::expected<std::string, std::string>>;
  { CacheCodec<V>::decode(text) } -> std::same_as<std::expected<V, std::string>>;
};

/// The text form of a key as a store sees it.
inline std::string cache_key_text(std::string_view key) { return std::string(key); }
inline std::string cache_key_text(const std::string& key) { return key; }
/// A JID key as its text form ("user:device@server").
inline std::string cache_key_text(const ferrule::ferrobase::binary::Jid& key) { return key.to_string(); }

enum class TypedCacheBackend : std::uint8_t { Memory, Store };

/// How a typed cache is bounded in memory: its entry bound (kUnbounded =
/// none, 0 = stores nothing) and time to live. A store-backed cache hands
/// the time to live to its store with every write.
struct CacheLimit {
  std::uint64_t max_capacity = kUnbounded;
  std::optional<CacheDuration> time_to_live;
  friend bool operator==(const CacheLimit&, const CacheLimit&) = default;
};

namespace detail {
enum class StoreWarning : std::uint8_t { Get, Deserialise, Serialise, Set, Delete };
/// Logs one of the five warnings of a store-backed cache.
void warn(StoreWarning which, std::string_view cache_name, std::string_view key, std::string_view error);
}  // namespace detail

template <class K, class V>
class TypedCache {
 public:
  using Value = std::shared_ptr<const V>;
  using Memory = PortableCache<K, Value>;

  /// The Memory back-end over `cache`.
  static TypedCache memory(Memory cache) { return TypedCache(MemoryBackend{std::move(cache)}); }
  /// The Store back-end: records live in `store` under `cache_name`, each
  /// written with `time_to_live`.
  static TypedCache store(std::shared_ptr<CacheStore> store, std::string cache_name,
                          std::optional<CacheDuration> time_to_live)
    requires HasCacheCodec<V>
  {
    return TypedCache(StoreBackend{std::move(store), std::move(cache_name), time_to_live});
  }

  [[nodiscard]] TypedCacheBackend backend() const noexcept {
    return std::holds_alternative<MemoryBackend>(backend_) ? TypedCacheBackend::Memory : TypedCacheBackend::Store;
  }
  /// The in-memory cache (Memory back-end only, else null).
  [[nodiscard]] const Memory* memory_cache() const noexcept {
    const auto* m = std::get_if<MemoryBackend>(&backend_);
    return m != nullptr ? &m->cache : nullptr;
  }
  /// The name under which a store files the records ("" in memory).
  [[nodiscard]] std::string_view cache_name() const noexcept {
    const auto* s = std::get_if<StoreBackend>(&backend_);
    return s != nullptr ? std::string_view(s->cache_name) : std::string_view();
  }
  [[nodiscard]] std::optional<CacheDuration> store_time_to_live() const noexcept {
    const auto* s = std::get_if<StoreBackend>(&backend_);
    return s != nullptr ? s->time_to_live : std::nullopt;
  }

  /// The value for the key, or null on a miss (a store failure is a miss).
  [[nodiscard]] ferrule::ferrobase::support::Task<Value> get(const K& key) const;
  /// Stores the value for the key (a store failure is logged and skipped).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> set(K key, Value value) const;
  /// Removes the value for the key.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> remove(const K& key) const;
  /// The maintenance sweep: in memory, PortableCache::purge_expired; a
  /// store-backed cache returns at once without calling the store (the
  /// store owns expiry).
  [[nodiscard]] ferrule::ferrobase::support::Task<void> purge_expired() const;
  /// The same as purge_expired.
  [[nodiscard]] ferrule::ferrobase::support::Task<void> maintain() const { return purge_expired(); }

 private:
  struct MemoryBackend {
    Memory cache;
  };
  struct StoreBackend {
    std::shared_ptr<CacheStore> store;
    std::string cache_name;
    std::optional<CacheDuration> time_to_live;
  };
  explicit TypedCache(std::variant<MemoryBackend, StoreBackend> backend) : backend_(std::move(backend)) {}

  std::variant<MemoryBackend, StoreBackend> backend_;
};

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_CACHE_STORE_H
