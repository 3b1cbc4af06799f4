#include "ferrule/ferroschema/src/schema_fatal.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferroschema::detail {

void schema_fatal(std::string_view what) noexcept {
  // Standard error first: it needs no allocation and works before logging is
  // set up.
  std::fprintf(stderr, "ferroschema: %.*s\n", static_cast<int>(what.size()), what.data());
  try {
    ferrule::ferrobase::support::logger_for("ferroschema")->critical("{}", what);
  } catch (...) {  // NOLINT: logging is best effort on the way down
  }
  std::terminate();
}

}  // namespace ferrule::ferroschema::detail
