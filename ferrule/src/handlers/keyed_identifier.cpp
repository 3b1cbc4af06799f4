// keyed_identifier.cpp - the label and the pseudonym.
#include "ferrule/src/handlers/keyed_identifier.h"

#include "ferrule/src/handlers/redacted_ids.h"

namespace ferrule::handlers {

std::string keyed_identifier_text(std::string_view label, std::span<const std::uint8_t> value) {
  const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  std::string text(label);
  text += '=';
  text += redacted_id(bytes);
  return text;
}

}  // namespace ferrule::handlers
