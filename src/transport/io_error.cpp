#include "src/transport/io_error.h"

#include <fmt/format.h>

namespace orvo::transport {

namespace {
/// The category of errors of the general kind "other".
class OtherCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvo.other"; }
  std::string message(int) const override { return "other error"; }
};
const OtherCategory& other_category() {
  static const OtherCategory category;
  return category;
}
}  // namespace

IoError io_error_of(std::error_code code) { return IoError{code, code.message()}; }

IoError no_answer_error(std::span<const std::string> failures, std::error_code kind) {
  if (failures.empty()) return IoError{kind, "the host resolved to no address"};
  return IoError{kind, fmt::format("no address answered: {}", fmt::join(failures, "; "))};
}

IoError proxy_error(std::string message) { return IoError{std::error_code(1, other_category()), std::move(message)}; }

bool is_other(const IoError& error) noexcept { return &error.kind.category() == &other_category(); }

}  // namespace orvo::transport
