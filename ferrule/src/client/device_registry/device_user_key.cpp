#include "ferrule/src/client/device_registry/device_user_key.h"

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/overload.h"

namespace ferrule::client::device_registry {

std::string DeviceUserKey::debug(bool pretty) const {
  using ferrobase::support::debug_quoted;
  using ferrobase::support::DebugStruct;
  return std::visit(ferrobase::support::Overload{
                        [&](const LidWithPn& k) {
                          return DebugStruct("LidWithPn", pretty)
                              .field("lid", debug_quoted(k.lid))
                              .field("pn", debug_quoted(k.pn))
                              .finish();
                        },
                        [&](const PnWithLid& k) {
                          return DebugStruct("PnWithLid", pretty)
                              .field("lid", debug_quoted(k.lid))
                              .field("pn", debug_quoted(k.pn))
                              .finish();
                        },
                        [&](const Unknown& k) {
                          return DebugStruct("Unknown", pretty).field("user", debug_quoted(k.user)).finish();
                        },
                    },
                    key);
}

}  // namespace ferrule::client::device_registry
