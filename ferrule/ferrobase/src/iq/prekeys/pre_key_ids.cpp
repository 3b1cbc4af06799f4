// pre_key_ids.cpp - pre-key id allocation with the wrap at 24 bits.
#include "ferrule/ferrobase/src/iq/prekeys/pre_key_ids.h"

namespace ferrule::ferrobase::iq::prekeys {

std::expected<PreKeyIdRun, KeyNodeError> allocate_pre_key_ids(std::uint32_t first, std::size_t count,
                                                              const LivePreKeyId& is_live) {
  if (count > kMaxPreKeyId) return std::unexpected(KeyNodeError("no free pre-key id left"));
  PreKeyIdRun run;
  run.ids.reserve(count);
  std::uint32_t id = is_wire_pre_key_id(first) ? first : 1;
  for (std::uint32_t looked_at = 0; run.ids.size() < count; ++looked_at) {
    if (looked_at == kMaxPreKeyId) return std::unexpected(KeyNodeError("no free pre-key id left"));
    if (!is_live || !is_live(id)) run.ids.push_back(id);
    id = next_pre_key_id(id);
  }
  run.next = id;
  return run;
}

}  // namespace ferrule::ferrobase::iq::prekeys
