// text_bytes.h - the bytes of a text, for the key derivations' info labels
// (private to the library).
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DETAIL_TEXT_BYTES_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DETAIL_TEXT_BYTES_H

#include <cstdint>
#include <string_view>

#include "ferrule/ferrobase/libsignal/core/bytes.h"

namespace ferrule::ferrobase::libsignal::protocol::detail {

/// A view of the bytes of `text`; valid as long as `text`'s characters.
[[nodiscard]] inline core::ByteView text_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace ferrule::ferrobase::libsignal::protocol::detail

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_DETAIL_TEXT_BYTES_H
