#include "ferrule/ferroschema/src/size_cache.h"

#include <fmt/format.h>

#include "ferrule/ferroschema/src/schema_fatal.h"

namespace ferrule::ferroschema::detail {

void SizeCache::unreserved_fill(std::size_t slot) const {
  schema_fatal(fmt::format("size cache: entry {} filled, {} reserved", slot, count_));
}

void SizeCache::overrun() const {
  schema_fatal(fmt::format("size cache: write pass took entry {}, {} reserved", cursor_ + 1, count_));
}

void SizeCache::untaken() const {
  schema_fatal(fmt::format("size cache: write pass took {} of {} entries", cursor_, count_));
}

}  // namespace ferrule::ferroschema::detail
