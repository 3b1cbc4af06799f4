#include "ferrule/src/cache/lid_pn_cache.h"

#include <nlohmann/json.hpp>

#include "ferrule/ferrobase/support/try.h"
#include "ferrule/src/cache/cache_store_impl.h"

#include <array>
#include <limits>
#include <set>

namespace ferrule::cache {
template class PortableCache<std::string, std::shared_ptr<const LidPnEntry>>;
}  // namespace ferrule::cache

namespace ferrule::cache {
template class TypedCache<std::string, LidPnEntry>;
}  // namespace ferrule::cache

namespace ferrule::cache {

namespace {

PortableCacheOptions<EntryCache::Value> memory_options(
    const LidPnCacheSettings& settings, const CacheClock& clock) {
  PortableCacheOptions<EntryCache::Value> options;
  options.max_capacity = settings.max_entries;
  options.time_to_live = settings.time_to_live;
  options.clock = clock;
  options.eviction_order = EvictionOrder::LeastRecentlyUsed;
  return options;
}

}  // namespace

std::string_view to_text(LearningSource source) noexcept { return ferrule::ferrobase::stanza::to_text(source); }

std::expected<LearningSource, std::string> parse_learning_source(std::string_view text) {
  auto parsed = ferrule::ferrobase::stanza::parse_closed<LearningSource>(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return *parsed;
}

std::shared_ptr<LidPnCache> new_lid_pn_caches(const LidPnCacheSettings& settings,
                                              std::shared_ptr<CacheStore> store,
                                              CacheClock clock) {
  if (store) {
    auto by_lid = EntryCache::store(store, std::string(kByLidName), settings.time_to_live);
    auto by_pn = EntryCache::store(std::move(store), std::string(kByPnName), settings.time_to_live);
    return std::make_shared<LidPnCache>(std::move(by_lid), std::move(by_pn));
  }
  auto by_lid = EntryCache::memory(EntryCache::Memory(memory_options(settings, clock)));
  auto by_pn = EntryCache::memory(EntryCache::Memory(memory_options(settings, clock)));
  return std::make_shared<LidPnCache>(std::move(by_lid), std::move(by_pn));
}

}  // namespace ferrule::cache

namespace ferrule::cache {

using nlohmann::json;

namespace {

std::expected<std::string, std::string> read_text(const json& value, std::string_view field) {
  if (!value.is_string())
    return std::unexpected("invalid type for `" + std::string(field) + "`: expected a string");
  return value.get<std::string>();
}

std::expected<std::int64_t, std::string> read_created_at(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("invalid value for `created_at`: out of range");
    }
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected("invalid type for `created_at`: expected an integer");
}

std::expected<LidPnEntry, std::string> build(const json& lid, const json& pn, const json& created,
                                             const json& source) {
  ORVO_TRY(lid_text, read_text(lid, "lid"));
  ORVO_TRY(pn_text, read_text(pn, "phone_number"));
  ORVO_TRY(created_at, read_created_at(created));
  ORVO_TRY(source_text, read_text(source, "learning_source"));
  ORVO_TRY(parsed, parse_learning_source(source_text));
  return LidPnEntry{std::make_shared<const std::string>(std::move(lid_text)),
                    std::make_shared<const std::string>(std::move(pn_text)), created_at, parsed};
}

}  // namespace

std::expected<std::string, std::string> CacheCodec<LidPnEntry>::encode(const LidPnEntry& entry) {
  if (!entry.lid || !entry.phone_number)
    return std::unexpected(std::string("entry without lid or phone_number"));
  nlohmann::ordered_json out;
  out["lid"] = *entry.lid;
  out["phone_number"] = *entry.phone_number;
  out["created_at"] = entry.created_at;
  out["learning_source"] = std::string(to_text(entry.learning_source));
  try {
    return out.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<LidPnEntry, std::string> CacheCodec<LidPnEntry>::decode(std::string_view text) {
  // The top-level object's keys arrive at depth 1; a key given twice fails
  // the whole record.
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  json::parser_callback_t on_event = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !duplicate) {
      auto key = parsed.get<std::string>();
      if (!seen.insert(key).second) duplicate = std::move(key);
    }
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/true);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
  if (doc.is_array()) {
    if (doc.size() != 4)
      return std::unexpected("invalid length " + std::to_string(doc.size()) + ", expected 4 values");
    return build(doc[0], doc[1], doc[2], doc[3]);
  }
  if (!doc.is_object()) return std::unexpected(std::string("invalid type: expected an object or an array"));
  static constexpr std::array<const char*, 4> kFields = {"lid", "phone_number", "created_at",
                                                         "learning_source"};
  for (const char* field : kFields) {
    if (!doc.contains(field)) return std::unexpected("missing field `" + std::string(field) + "`");
  }
  return build(doc["lid"], doc["phone_number"], doc["created_at"], doc["learning_source"]);
}

}  // namespace ferrule::cache
