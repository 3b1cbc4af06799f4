// page_counter.h - counting a PDF's pages while its file streams past.
//
// When a large document is sent, the file is read once in chunks for
// encryption and upload; the same chunks feed this counter, which cuts the
// stream into objects at "endobj" and hands each to count_pages. Memory is
// bounded: an object longer than 4 MiB is skipped, costing at most 5 bytes
// plus one chunk while it passes.
#ifndef SRC_PDF_PAGE_COUNTER_H
#define SRC_PDF_PAGE_COUNTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/pdf/page_count.h"

namespace orvo::pdf {

class PdfPageCounter {
 public:
  static constexpr std::string_view kKeyword = "endobj";
  static constexpr std::size_t kObjectLimit = 4'194'304;  ///< 4 MiB
  static constexpr std::size_t kOverlap = kKeyword.size() - 1;

  /// Processes the next chunk of the file (chunks come in file order).
  void feed(std::span<const std::byte> chunk);
  void feed(std::string_view chunk);
  /// After the last chunk: the page count, or none (no count or a count of 0).
  [[nodiscard]] std::optional<std::uint32_t> finish();

  /// Bytes held for the unfinished object (for memory checks).
  [[nodiscard]] std::size_t buffered() const { return buffer_.size(); }
  [[nodiscard]] bool skipping() const { return skipping_; }

 private:
  void hand_on_objects();

  std::string buffer_;
  std::size_t scanned_ = 0;
  bool skipping_ = false;
  PageCountState result_;
};

}  // namespace orvo::pdf

#endif  // SRC_PDF_PAGE_COUNTER_H
