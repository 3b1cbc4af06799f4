#include "ferrule/ferrobase/support/io_error.h"

#include <cerrno>

#include "ferrule/ferrobase/support/debug_format.h"

namespace ferrule::ferrobase::support {
namespace {

class IoKindCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "io"; }
  [[nodiscard]] std::string message(int value) const override {
    switch (static_cast<IoKind>(value)) {
      case IoKind::InvalidData: return "InvalidData";
      case IoKind::UnexpectedEof: return "UnexpectedEof";
      case IoKind::Other: return "Other";
    }
    return "Unknown";
  }
};

}  // namespace

const std::error_category& io_kind_category() noexcept {
  static const IoKindCategory category;
  return category;
}

IoError IoError::from_errno() { return from(std::error_code(errno, std::system_category())); }

std::string IoError::debug_string() const {
  if (code.category() == io_kind_category()) {
    return DebugStruct("Custom").field("kind", code.message()).field("error", debug_quoted(text)).finish();
  }
  return DebugStruct("Os").field("code", debug_number(code.value())).field("message", debug_quoted(text)).finish();
}

}  // namespace ferrule::ferrobase::support
