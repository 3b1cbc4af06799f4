// cache_store_impl.h - the member bodies of TypedCache. Include it only in
// the .cpp that instantiates a typed cache, together with
// portable_cache_impl.h, e.g.
//   template class ferrule::cache::TypedCache<std::string, Record>;
#ifndef FERRULE_SRC_CACHE_CACHE_STORE_IMPL_H
#define FERRULE_SRC_CACHE_CACHE_STORE_IMPL_H

#include "ferrule/src/cache/cache_store.h"
#include "ferrule/src/cache/portable_cache_impl.h"

namespace ferrule::cache {

template <class K, class V>
ferrule::ferrobase::support::Task<typename TypedCache<K, V>::Value> TypedCache<K, V>::get(const K& key) const {
  if (const auto* m = std::get_if<MemoryBackend>(&backend_)) {
    auto hit = co_await m->cache.get(key);
    co_return hit ? std::move(*hit) : Value();
  }
  if constexpr (HasCacheCodec<V>) {
    const auto& s = std::get<StoreBackend>(backend_);
    const std::string key_text = cache_key_text(key);
    auto read = co_await s.store->get(s.cache_name, key_text);
    if (!read) {
      detail::warn(detail::StoreWarning::Get, s.cache_name, key_text, read.error().message());
      co_return Value();
    }
    if (!read->has_value()) co_return Value();
    const auto& bytes = **read;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto decoded = CacheCodec<V>::decode(text);
    if (!decoded) {
      // The record stays in the store as it is.
      detail::warn(detail::StoreWarning::Deserialise, s.cache_name, key_text, decoded.error());
      co_return Value();
    }
    co_return std::make_shared<const V>(std::move(*decoded));
  }
  co_return Value();
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> TypedCache<K, V>::set(K key, Value value) const {
  if (const auto* m = std::get_if<MemoryBackend>(&backend_)) {
    co_await m->cache.insert(std::move(key), std::move(value));
    co_return;
  }
  if constexpr (HasCacheCodec<V>) {
    const auto& s = std::get<StoreBackend>(backend_);
    const std::string key_text = cache_key_text(key);
    if (!value) co_return;
    auto encoded = CacheCodec<V>::encode(*value);
    if (!encoded) {
      detail::warn(detail::StoreWarning::Serialise, s.cache_name, key_text, encoded.error());
      co_return;
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(encoded->data()),
                                              encoded->size());
    auto written = co_await s.store->set(s.cache_name, key_text, bytes, s.time_to_live);
    if (!written) detail::warn(detail::StoreWarning::Set, s.cache_name, key_text, written.error().message());
  }
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> TypedCache<K, V>::purge_expired() const {
  if (const auto* m = std::get_if<MemoryBackend>(&backend_)) co_await m->cache.purge_expired();
}

template <class K, class V>
ferrule::ferrobase::support::Task<void> TypedCache<K, V>::remove(const K& key) const {
  if (const auto* m = std::get_if<MemoryBackend>(&backend_)) {
    co_await m->cache.remove(key);
    co_return;
  }
  const auto& s = std::get<StoreBackend>(backend_);
  const std::string key_text = cache_key_text(key);
  auto removed = co_await s.store->remove(s.cache_name, key_text);
  if (!removed) detail::warn(detail::StoreWarning::Delete, s.cache_name, key_text, removed.error().message());
}

/// A typed cache in `store` under `name` when there is a store, else in
/// memory within `limit` (second-chance eviction, time to live from the
/// last write).
template <class K, class V>
TypedCache<K, V> new_typed_cache(const CacheLimit& limit, std::shared_ptr<CacheStore> store, std::string_view name,
                                 CacheClock clock) {
  if (store) return TypedCache<K, V>::store(std::move(store), std::string(name), limit.time_to_live);
  PortableCacheOptions<typename TypedCache<K, V>::Value> options;
  options.max_capacity = limit.max_capacity;
  options.time_to_live = limit.time_to_live;
  options.clock = std::move(clock);
  return TypedCache<K, V>::memory(typename TypedCache<K, V>::Memory(std::move(options)));
}

}  // namespace ferrule::cache

#endif  // FERRULE_SRC_CACHE_CACHE_STORE_IMPL_H
