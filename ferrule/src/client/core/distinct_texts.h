// distinct_texts.h - small list helpers of session establishment: the
// distinct texts of a list, and the first device the server refused with
// code 406.
#ifndef FERRULE_SRC_CLIENT_CORE_DISTINCT_TEXTS_H
#define FERRULE_SRC_CLIENT_CORE_DISTINCT_TEXTS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::client::core {

/// A short list of texts (room for four is reserved up front).
using SmallTexts = std::vector<std::string>;

/// Each text of `texts` the first time it occurs (exact bytes), in order.
[[nodiscard]] SmallTexts distinct_texts(std::span<const std::string> texts);

/// The JID of the first entry whose code is 406, or none.
[[nodiscard]] std::optional<ferrule::ferrobase::binary::Jid> first_406_entry(
    std::span<const std::pair<ferrule::ferrobase::binary::Jid, std::uint16_t>> entries);

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_DISTINCT_TEXTS_H
