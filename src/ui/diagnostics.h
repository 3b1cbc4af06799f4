// diagnostics.h - what log lines may say: the protocol library's messages are
// replaced by short diagnostic texts, and long numbers and key material are
// masked in every other message.
#ifndef SRC_UI_DIAGNOSTICS_H
#define SRC_UI_DIAGNOSTICS_H

#include <optional>
#include <string>
#include <string_view>

namespace orvo::ui::diagnostics {

/// True when the first segment (up to "::") of a log target or module path is
/// "ferrule", "ferrobase", "ferroschema", or begins with "ferrule_"/"ferrobase_".
[[nodiscard]] bool is_protocol_target(std::string_view target) noexcept;

/// Replaces every run of seven or more ASCII digits by "<number>"; nothing
/// when there is no such run.
[[nodiscard]] std::optional<std::string> mask_long_numbers(std::string_view text);

/// Replaces key material by "<key>": runs of 32 or more hexadecimal digits,
/// and runs of 40 or more base64 characters that end in "=" padding or mix
/// letters and digits. File names and paths stay as they are (a run followed
/// by a file extension, or holding "/" without padding). Nothing when there
/// is no key material.
[[nodiscard]] std::optional<std::string> mask_key_material(std::string_view text);

/// The short text logged in place of a protocol-library message: a fixed text
/// for the failures it recognises, else "protocol diagnostic (private details omitted)".
[[nodiscard]] std::string rewrite_protocol_message(std::string_view message);

}  // namespace orvo::ui::diagnostics

#endif  // SRC_UI_DIAGNOSTICS_H
