// keyed_identifier.h - a label with a keyed pseudonym of a value, for log
// lines and diagnostics that must tell values apart without showing them.
//
//   keyed_identifier_text("index", index_bytes) -> "index=id#3fa4c1d2e5b60718"
#ifndef FERRULE_SRC_HANDLERS_KEYED_IDENTIFIER_H
#define FERRULE_SRC_HANDLERS_KEYED_IDENTIFIER_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ferrule::handlers {

/// `label`, "=", then redacted_id of `value` (redacted_ids.h): the same
/// value gives the same text within one run of the program and another one
/// in the next, since the hash key is drawn once per process.
[[nodiscard]] std::string keyed_identifier_text(std::string_view label, std::span<const std::uint8_t> value);

}  // namespace ferrule::handlers

#endif  // FERRULE_SRC_HANDLERS_KEYED_IDENTIFIER_H
