#include "ferrule/src/features/detail/variant_debug.h"

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::features::detail {

std::string wrapped_debug(std::string_view name, const ferrobase::support::BoxedError& inner, bool pretty) {
  if (!inner) return std::string(name);
  return ferrobase::support::DebugTuple(name, pretty).field(inner->debug_string(pretty)).finish();
}

std::string text_debug(std::string_view name, std::string_view text, bool pretty) {
  return ferrobase::support::DebugTuple(name, pretty).field(ferrobase::support::debug_quoted(text)).finish();
}

}  // namespace ferrule::features::detail
