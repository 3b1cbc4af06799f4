// failure_list.h - the comma-separated text that lists what failed.
//
//   FailureList failures;                 // text() is absent
//   failures.append("device 1: timed out");
//   failures.append("device 2: not found");
//   failures.text()                       // "device 1: timed out, device 2: not found"
//
// The text stays absent until the first item, so a caller can tell "nothing
// failed" from "something failed with an empty description".
#ifndef FERRULE_FERROBASE_SUPPORT_FAILURE_LIST_H
#define FERRULE_FERROBASE_SUPPORT_FAILURE_LIST_H

#include <optional>
#include <string>
#include <string_view>

namespace ferrule::ferrobase::support {

class FailureList {
 public:
  /// Appends `item`, after ", " when the text is not empty.
  void append(std::string_view item) {
    if (!text_) text_.emplace();
    if (!text_->empty()) text_->append(", ");
    text_->append(item);
  }
  /// The list so far; absent when nothing was appended.
  [[nodiscard]] const std::optional<std::string>& text() const { return text_; }
  /// The list, or the empty text when nothing was appended.
  [[nodiscard]] std::string text_or_empty() const { return text_.value_or(std::string()); }

 private:
  std::optional<std::string> text_;
};

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_FAILURE_LIST_H
