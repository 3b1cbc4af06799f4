#include "ferrule/src/client/lid_pn/lid_pn_error.h"

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::client::lid_pn {

std::string LidPnError::to_string() const {
  if (kind_ == Kind::Persist) return "persisting LID-PN mapping: " + cause_.message();
  return cause_.message();
}

std::string LidPnError::debug_string(bool pretty) const {
  ferrule::ferrobase::support::DebugTuple tuple(kind_ == Kind::Persist ? "Persist" : "Read", pretty);
  tuple.field(cause_.debug_string(pretty));
  return tuple.finish();
}

}  // namespace ferrule::client::lid_pn
