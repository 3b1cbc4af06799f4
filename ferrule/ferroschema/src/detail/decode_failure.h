// decode_failure.h - the error text of an entry point whose inner decode
// failed: the decode error's text behind a prefix naming what was decoded.
//
//   ORVO_TRY_VOID_MAP(decode_adv_device_identity(bytes, out),
//                     detail::decode_failure("ADVDeviceIdentity does not decode: "));
#ifndef FERRULE_FERROSCHEMA_SRC_DETAIL_DECODE_FAILURE_H
#define FERRULE_FERROSCHEMA_SRC_DETAIL_DECODE_FAILURE_H

#include <string>
#include <string_view>

#include "ferrule/ferroschema/src/decode_error.h"

namespace ferrule::ferroschema::detail {

/// A map for the ORVO_TRY_*_MAP forms: `prefix` followed by the error's text.
/// `prefix` must outlive the map (a literal does).
[[nodiscard]] inline auto decode_failure(std::string_view prefix) {
  return [prefix](const DecodeError& error) { return std::string(prefix) + error.message(); };
}

}  // namespace ferrule::ferroschema::detail

#endif  // FERRULE_FERROSCHEMA_SRC_DETAIL_DECODE_FAILURE_H
