#include "ferrule/src/client/lid_pn/lid_pn_error.h"

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::client::lid_pn {

std::string LidPnError::to_string() const {
  switch (kind_) {
    case Kind::Persist:
      return "persisting LID-PN mapping: " + cause_.message();
    case Kind::PersistBatch:
      return "persisting LID-PN mapping batch: " + cause_.message();
    case Kind::Read:
      break;
  }
  return cause_.message();
}

std::string LidPnError::debug_string(bool pretty) const {
  const char* name = kind_ == Kind::Persist ? "Persist" : kind_ == Kind::PersistBatch ? "PersistBatch" : "Read";
  ferrule::ferrobase::support::DebugTuple tuple(name, pretty);
  tuple.field(cause_.debug_string(pretty));
  return tuple.finish();
}

}  // namespace ferrule::client::lid_pn
