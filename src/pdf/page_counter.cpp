#include "src/pdf/page_counter.h"

namespace orvo::pdf {

void PdfPageCounter::feed(std::span<const std::byte> chunk) {
  feed(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
}

void PdfPageCounter::feed(std::string_view chunk) {
  buffer_.append(chunk);
  if (skipping_) {
    if (buffer_.size() < kKeyword.size()) {
      scanned_ = 0;
      return;
    }
    const auto end = buffer_.find(kKeyword);
    if (end == std::string::npos) {
      buffer_.erase(0, buffer_.size() - kOverlap);
      scanned_ = 0;
      return;
    }
    // The oversized object ends here; it is never counted.
    buffer_.erase(0, end + kKeyword.size());
    skipping_ = false;
    scanned_ = 0;
  }
  hand_on_objects();
  scanned_ = buffer_.size();
  if (buffer_.size() > kObjectLimit) {
    buffer_.erase(0, buffer_.size() - kOverlap);
    scanned_ = 0;
    skipping_ = true;
  }
}

void PdfPageCounter::hand_on_objects() {
  // Only the new bytes (and the overlap that may hold a split keyword) can
  // contain a keyword not seen before.
  const std::size_t from = scanned_ >= kOverlap ? scanned_ - kOverlap : 0;
  const auto found = std::string_view(buffer_).substr(from).rfind(kKeyword);
  if (found == std::string_view::npos) return;
  const std::size_t last = from + found;
  const std::string_view done(buffer_.data(), last);
  std::size_t start = 0;
  for (auto at = done.find(kKeyword); at != std::string_view::npos; at = done.find(kKeyword, start)) {
    count_pages(result_, done.substr(start, at - start));
    start = at + kKeyword.size();
  }
  count_pages(result_, done.substr(start));
  buffer_.erase(0, last + kKeyword.size());
}

std::optional<std::uint32_t> PdfPageCounter::finish() {
  if (!skipping_) count_pages(result_, buffer_);
  if (!result_.found || result_.count == 0) return std::nullopt;
  return result_.count;
}

}  // namespace orvo::pdf
