// page_count.h - the page count of a PDF document.
//
// The count is the largest "/Count" of the document's page-tree ("/Pages")
// objects, including those packed into compressed object streams. Damaged
// input never fails: it just yields no count.
#ifndef SRC_PDF_PAGE_COUNT_H
#define SRC_PDF_PAGE_COUNT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvo::pdf {

/// The running result of a page count.
struct PageCountState {
  bool found = false;
  std::uint32_t count = 0;
};

/// Examines the text of one PDF object (up to its "endobj"): a "/Pages"
/// object with "/Count N" keeps the larger count; a compressed object stream
/// ("/ObjStm", "/FlateDecode", "/N", "/First") is inflated and each object in
/// it examined the same way; anything else leaves the state unchanged.
void count_pages(PageCountState& state, std::string_view object);

/// The number of pages of a PDF document held in memory; none when it
/// cannot be found (or is 0).
[[nodiscard]] std::optional<std::uint32_t> page_count(std::span<const std::byte> file);
[[nodiscard]] std::optional<std::uint32_t> page_count(std::string_view file);

}  // namespace orvo::pdf

#endif  // SRC_PDF_PAGE_COUNT_H
