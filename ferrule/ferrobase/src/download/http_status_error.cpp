#include "ferrule/ferrobase/src/download/http_status_error.h"

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::download {

std::string HttpStatusError::debug(bool pretty) const {
  return support::DebugStruct("HttpStatusError", pretty)
      .field("status", support::debug_number(status))
      .finish();
}

}  // namespace ferrule::ferrobase::download
