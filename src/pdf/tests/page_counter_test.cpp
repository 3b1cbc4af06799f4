#include "src/pdf/page_counter.h"

#include <gtest/gtest.h>

#include <string>

#include "src/pdf/tests/pdf_fixture.h"

namespace orvo::pdf {
namespace {

using testing::object;
using testing::simple_pdf;

std::optional<std::uint32_t> count_in_chunks(const std::string& file, std::size_t chunk) {
  PdfPageCounter counter;
  for (std::size_t at = 0; at < file.size(); at += chunk) {
    counter.feed(std::string_view(file).substr(at, chunk));
  }
  return counter.finish();
}

TEST(PdfPageCounter, ChunkingDoesNotChangeTheCount) {
  const std::string pdf = simple_pdf(12, {4, 8});
  const auto whole = count_in_chunks(pdf, pdf.size());
  EXPECT_EQ(whole, 12u);
  for (std::size_t chunk = 1; chunk <= 40; ++chunk) {
    EXPECT_EQ(count_in_chunks(pdf, chunk), whole) << "chunk size " << chunk;
  }
}

TEST(PdfPageCounter, KeywordsSplitAcrossEveryChunkBoundary) {
  const std::string pdf = simple_pdf(9);
  // Cut each "endobj" at every possible inner position.
  for (std::size_t split = 1; split < 6; ++split) {
    PdfPageCounter counter;
    std::size_t start = 0;
    for (auto at = pdf.find("endobj"); at != std::string::npos; at = pdf.find("endobj", at + 1)) {
      counter.feed(std::string_view(pdf).substr(start, at + split - start));
      start = at + split;
    }
    counter.feed(std::string_view(pdf).substr(start));
    EXPECT_EQ(counter.finish(), 9u) << "split after " << split << " bytes of the keyword";
  }
}

TEST(PdfPageCounter, ObjectStreamsAreCountedWhileStreaming) {
  EXPECT_EQ(count_in_chunks(testing::object_stream_pdf(21), 8192), 21u);
  EXPECT_EQ(count_in_chunks(testing::object_stream_pdf(21), 7), 21u);
}

TEST(PdfPageCounter, LargeFileWithoutKeywordEndsSkippingWithNoCount) {
  PdfPageCounter counter;
  const std::string chunk(8192, 'a');
  for (int i = 0; i < 600; ++i) counter.feed(chunk);  // 4.7 MiB
  EXPECT_TRUE(counter.skipping());
  EXPECT_LE(counter.buffered(), PdfPageCounter::kOverlap + chunk.size());
  EXPECT_EQ(counter.finish(), std::nullopt);
}

TEST(PdfPageCounter, OversizedObjectIsSkippedAndLaterObjectsCount) {
  std::string pdf = "%PDF-1.7\n";
  // A 5 MiB picture that itself claims to be a page tree: skipped whole.
  pdf += "7 0 obj\n<< /Type /Pages /Count 500 /Length 5242880 >>\nstream\n" + std::string(5u << 20, 'z') +
         "\nendstream\nendobj\n";
  pdf += object(2, "<< /Type /Pages /Count 3 >>");
  std::size_t largest = 0;
  PdfPageCounter counter;
  for (std::size_t at = 0; at < pdf.size(); at += 8192) {
    counter.feed(std::string_view(pdf).substr(at, 8192));
    largest = std::max(largest, counter.buffered());
  }
  EXPECT_EQ(counter.finish(), 3u);
  EXPECT_LE(largest, PdfPageCounter::kObjectLimit + 8192) << "memory stays bounded";
}

TEST(PdfPageCounter, NonPdfAndPdfWithoutPageTreeGiveNoCount) {
  EXPECT_EQ(count_in_chunks("just some text endobj more text endobj", 5), std::nullopt);
  EXPECT_EQ(count_in_chunks(object(1, "<< /Type /Catalog >>"), 3), std::nullopt);
}

}  // namespace
}  // namespace orvo::pdf
