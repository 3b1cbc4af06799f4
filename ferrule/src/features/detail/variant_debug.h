// variant_debug.h - the debug forms shared by the feature errors: a variant
// that wraps another error, and one that holds a text.
#ifndef FERRULE_SRC_FEATURES_DETAIL_VARIANT_DEBUG_H
#define FERRULE_SRC_FEATURES_DETAIL_VARIANT_DEBUG_H

#include <string>
#include <string_view>

#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::features::detail {

/// `Name(<inner's debug form>)`, or the bare name without an inner error.
[[nodiscard]] std::string wrapped_debug(std::string_view name, const ferrobase::support::BoxedError& inner,
                                        bool pretty);
/// `Name("text")`.
[[nodiscard]] std::string text_debug(std::string_view name, std::string_view text, bool pretty);

}  // namespace ferrule::features::detail

#endif  // FERRULE_SRC_FEATURES_DETAIL_VARIANT_DEBUG_H
