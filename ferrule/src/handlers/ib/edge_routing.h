// edge_routing.h - keeps the edge routing bytes the server sends for the
// next connect in the device record.
#ifndef FERRULE_SRC_HANDLERS_IB_EDGE_ROUTING_H
#define FERRULE_SRC_HANDLERS_IB_EDGE_ROUTING_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::client {
class Client;
}  // namespace ferrule::client

namespace ferrule::handlers::ib {

/// Most edge routing bytes kept; the bytes are replayed in the next
/// connect's first frame, so a larger value is refused.
inline constexpr std::size_t kMaxEdgeRoutingBytes = 2048;

/// Replaces the device record's edge routing bytes with `routing` (marked
/// for the background saver). Bytes over kMaxEdgeRoutingBytes are refused
/// with a warning and the stored value stays. Returns whether it stored.
[[nodiscard]] ferrule::ferrobase::support::Task<bool> store_edge_routing_info(std::shared_ptr<ferrule::client::Client> client,
                                                                               std::vector<std::uint8_t> routing);

}  // namespace ferrule::handlers::ib

#endif  // FERRULE_SRC_HANDLERS_IB_EDGE_ROUTING_H
