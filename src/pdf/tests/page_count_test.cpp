#include "src/pdf/page_count.h"

#include <gtest/gtest.h>

#include "src/pdf/tests/pdf_fixture.h"

namespace orvo::pdf {
namespace {

using testing::object;
using testing::simple_pdf;

TEST(CountPages, PagesObjectWithCountSetsTheState) {
  PageCountState state;
  count_pages(state, "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 7 >>");
  EXPECT_TRUE(state.found);
  EXPECT_EQ(state.count, 7u);
  count_pages(state, "4 0 obj << /Type /Pages /Count 3 >>");
  EXPECT_EQ(state.count, 7u) << "the larger count is kept";
}

TEST(CountPages, OtherObjectsLeaveTheStateAlone) {
  for (const char* text : {"<< /Type /Page /Parent 2 0 R /Count 4 >>",  // a page, not the tree
                           "<< /Type /PagesX /Count 4 >>",             // another name
                           "<< /Type /Pages /Kids [] >>",              // no count
                           "<< /Type /Pages /Count abc >>",            // no number
                           "<< /Type /Pages /Count 99999999999 >>",    // beyond 32 bits
                           ""}) {
    PageCountState state;
    count_pages(state, text);
    EXPECT_FALSE(state.found) << text;
  }
}

TEST(CountPages, FirstCountFoundReplacesTheInitialZero) {
  PageCountState state;
  count_pages(state, "<< /Type /Pages /Count 0 >>");
  EXPECT_TRUE(state.found);
  EXPECT_EQ(state.count, 0u);
}

TEST(PageCount, WholeDocuments) {
  EXPECT_EQ(page_count(simple_pdf(12, {5, 7})), 12u) << "the root's count is the largest";
  EXPECT_EQ(page_count(testing::object_stream_pdf(33)), 33u);
  EXPECT_EQ(page_count(std::string("not a pdf at all")), std::nullopt);
  EXPECT_EQ(page_count(simple_pdf(0)), std::nullopt) << "a count of 0 is no count";
}

TEST(PageCount, DamagedObjectStreamIsIgnored) {
  std::string pdf = testing::object_stream_pdf(33);
  const auto at = pdf.find("stream\n") + 7;
  pdf[at] = 'x';  // breaks the zlib header
  pdf[at + 1] = 'x';
  EXPECT_EQ(page_count(pdf), std::nullopt);
}

}  // namespace
}  // namespace orvo::pdf
