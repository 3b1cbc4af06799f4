#include "src/main/log_rewriter.h"

#include "src/ui/diagnostics.h"

namespace orvo::main {

std::optional<std::string> rewrite_log_message(const framework::log::RecordMeta& record, std::string_view message) {
  using namespace orvo::ui::diagnostics;
  if (is_protocol_target(record.target) || is_protocol_target(record.module_path)) {
    return rewrite_protocol_message(message);
  }
  // Keys first: masking digits first would cut a hexadecimal key into pieces
  // too short to be recognised.
  auto without_keys = mask_key_material(message);
  auto without_numbers = mask_long_numbers(without_keys ? std::string_view(*without_keys) : message);
  if (without_numbers) return without_numbers;
  return without_keys;
}

}  // namespace orvo::main
