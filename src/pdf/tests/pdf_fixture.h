// pdf_fixture.h - small PDF documents built for the page-count tests.
#ifndef SRC_PDF_TESTS_PDF_FIXTURE_H
#define SRC_PDF_TESTS_PDF_FIXTURE_H

#include <zlib.h>

#include <string>
#include <vector>

namespace orvo::pdf::testing {

inline std::string object(int number, const std::string& body) {
  return std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
}

// A document whose page tree root counts `pages`, with `inner` smaller
// intermediate nodes and one page object.
inline std::string simple_pdf(int pages, std::vector<int> inner = {}) {
  std::string pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  pdf += object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf += object(2, "<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(pages) + " >>");
  int number = 10;
  for (const int count : inner) {
    pdf += object(number++, "<< /Type /Pages /Parent 2 0 R /Count " + std::to_string(count) + " >>");
  }
  pdf += object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  pdf += "xref\n0 4\ntrailer\n<< /Root 1 0 R >>\nstartxref\n0\n%%EOF\n";
  return pdf;
}

inline std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(size);
  return out;
}

// An object stream holding the page tree root (and a catalog).
inline std::string object_stream_pdf(int pages) {
  const std::string first_object = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string second_object = "<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(pages) + " >>";
  const std::string header = "1 0 2 " + std::to_string(first_object.size() + 1) + " ";
  const std::string content = header + first_object + " " + second_object;
  const std::string packed = deflate(content);
  std::string pdf = "%PDF-1.7\n";
  pdf += object(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) +
                       " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" +
                       packed + "\nendstream");
  pdf += object(3, "<< /Type /Page /Parent 2 0 R >>");
  pdf += "%%EOF\n";
  return pdf;
}

}  // namespace orvo::pdf::testing

#endif  // SRC_PDF_TESTS_PDF_FIXTURE_H
