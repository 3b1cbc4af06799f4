#include "ferrule/ferrobase/libsignal/core/detail/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace ferrule::ferrobase::libsignal::core::detail {

void fatal(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace ferrule::ferrobase::libsignal::core::detail
