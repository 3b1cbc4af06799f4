// number_text.h - the text of an optional number in log lines.
#ifndef FERRULE_SRC_CLIENT_CORE_NUMBER_TEXT_H
#define FERRULE_SRC_CLIENT_CORE_NUMBER_TEXT_H

#include <cstdint>
#include <optional>
#include <string>

namespace ferrule::client::core {

/// The decimal text of `number`, or "<none>" when it is absent.
[[nodiscard]] std::string optional_number_text(std::optional<std::uint32_t> number);

}  // namespace ferrule::client::core

#endif  // FERRULE_SRC_CLIENT_CORE_NUMBER_TEXT_H
