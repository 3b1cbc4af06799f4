#include "ferrule/src/client/device_registry/registry_lookups.h"

#include <boost/asio/awaitable.hpp>
#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/device_registry/device_jids.h"
#include "ferrule/src/client/device_registry/user_keys.h"

namespace ferrule::client::device_registry {

namespace {

struct Miss {
  Jid jid;
  std::vector<std::string> keys;
};

}  // namespace

Task<std::optional<std::vector<Jid>>> get_devices_from_registry(RegistryContext registry, Jid jid) {
  const auto keys = key_texts(co_await user_key_for_jid(registry.lid_pn, jid));
  for (const auto& key : keys) {
    const auto record = co_await registry.topology->cached(key);
    if (!record) continue;
    auto devices = device_jids(jid, *record);
    if (!devices.empty()) co_return devices;
  }
  for (const auto& key : keys) {
    auto row = co_await registry.store->get_device_list(key);
    if (!row) {
      ferrule::ferrobase::support::logger_for(kLogTarget)
          ->warn("get_devices_from_registry: DB lookup failed for {}: {}", key, row.error().message());
      continue;
    }
    if (!row->has_value()) continue;
    auto devices = device_jids(jid, **row);
    if (devices.empty()) continue;
    // The store answers for the key asked, so the row's user is that key.
    co_await registry.topology->fill(key, std::make_shared<const DeviceList>(std::move(**row)));
    co_return devices;
  }
  co_return std::nullopt;
}

Task<std::unordered_map<std::string, SharedDeviceList>> load_device_lists_batch(RegistryContext registry,
                                                                               std::vector<std::string> keys) {
  const auto count = keys.size();
  auto rows = co_await registry.store->get_device_lists(std::move(keys));
  std::unordered_map<std::string, SharedDeviceList> out;
  if (!rows) {
    ferrule::ferrobase::support::logger_for(kLogTarget)
        ->warn("device registry: batched DB lookup failed for {} keys: {}", count, rows.error().message());
    co_return out;
  }
  out.reserve(rows->size());
  for (auto& row : *rows) {
    if (row.devices.empty()) continue;
    auto record = std::make_shared<const DeviceList>(std::move(row));
    co_await registry.topology->fill(record->user, record);
    out.insert_or_assign(record->user, std::move(record));
  }
  co_return out;
}

Task<BatchLookup> get_devices_batch(RegistryContext registry, std::vector<Jid> jids) {
  BatchLookup out;
  out.devices.reserve(jids.size() * 2);
  std::vector<Miss> misses;
  for (auto& jid : jids) {
    auto keys = key_texts(co_await user_key_for_jid(registry.lid_pn, jid));
    bool found = false;
    for (const auto& key : keys) {
      const auto record = co_await registry.topology->cached(key);
      if (!record) continue;
      auto devices = device_jids(jid, *record);
      if (devices.empty()) continue;
      out.devices.insert(out.devices.end(), devices.begin(), devices.end());
      found = true;
      break;
    }
    if (!found) misses.push_back(Miss{std::move(jid), std::move(keys)});
  }
  if (misses.empty()) co_return out;

  std::vector<std::string> keys;
  for (const auto& miss : misses) keys.insert(keys.end(), miss.keys.begin(), miss.keys.end());
  const auto loaded = co_await load_device_lists_batch(registry, std::move(keys));
  for (auto& miss : misses) {
    bool found = false;
    for (const auto& key : miss.keys) {
      const auto it = loaded.find(key);
      if (it == loaded.end()) continue;
      auto devices = device_jids(miss.jid, *it->second);
      if (devices.empty()) continue;
      out.devices.insert(out.devices.end(), devices.begin(), devices.end());
      found = true;
      break;
    }
    if (!found) out.not_found.push_back(std::move(miss.jid));
  }
  co_return out;
}

}  // namespace ferrule::client::device_registry
