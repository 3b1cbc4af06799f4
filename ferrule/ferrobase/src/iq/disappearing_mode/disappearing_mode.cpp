// disappearing_mode.cpp - the default disappearing-messages request.
#include "ferrule/ferrobase/src/iq/disappearing_mode/disappearing_mode.h"

#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::disappearing_mode {

InfoQuery build_set_iq(std::uint32_t duration_seconds) {
  auto mode =
      binary::NodeBuilder("disappearing_mode").attr("duration", std::to_string(duration_seconds)).build();
  return new_set("disappearing_mode", server_jid(), std::vector<Node>{std::move(mode)});
}

}  // namespace ferrule::ferrobase::iq::disappearing_mode
