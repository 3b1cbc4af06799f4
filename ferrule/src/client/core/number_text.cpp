#include "ferrule/src/client/core/number_text.h"

namespace ferrule::client::core {

std::string optional_number_text(std::optional<std::uint32_t> number) {
  if (!number) return "<none>";
  return std::to_string(*number);
}

}  // namespace ferrule::client::core
