// utf8.h - strict UTF-8 validation for string fields.
#ifndef FERRULE_FERROSCHEMA_SRC_UTF8_H
#define FERRULE_FERROSCHEMA_SRC_UTF8_H

#include <cstddef>
#include <cstdint>

namespace ferroschema {

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(const std::uint8_t* data, std::size_t size);

}  // namespace ferroschema

#endif  // FERRULE_FERROSCHEMA_SRC_UTF8_H
